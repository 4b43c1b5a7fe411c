"""The simulator's camera: MJPEG over HTTP behind Basic authentication, pictures that change."""

import base64
import time
import unittest

from doorphone_sim_harness import Camera, Simulator

USER, PASSWORD = "admin", "1234"


def basic(text):
    return "Basic " + base64.b64encode(text.encode()).decode()


class CameraTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator("--user", USER, "--password", PASSWORD, "--aux", "--fps", "10").ready()

    @classmethod
    def tearDownClass(cls):
        code = cls.sim.quit()
        assert code == 0, cls.sim.out.dump()

    def open(self, path="/video.mjpg", **login):
        camera = Camera(self.sim.http_port, path, **login)
        self.addCleanup(camera.close)
        return camera

    def frames(self, camera, count):
        frames = []
        for _ in range(count):
            part = camera.part()
            self.assertIsNotNone(part, "the stream ended")
            headers, body = part
            self.assertEqual(headers["content-type"], "image/jpeg")
            frames.append(body)
        return frames

    def assert_stream(self, camera, chunked):
        self.assertEqual(camera.status_line, "HTTP/1.1 200 OK")
        # The client takes the type only when it is exactly this before the first ";".
        self.assertTrue(camera.headers["content-type"].startswith("multipart/x-mixed-replace;boundary="))
        self.assertEqual(camera.chunked, chunked)
        self.assertNotIn("content-length", camera.headers)

    def test_wrong_or_missing_login_is_refused(self):
        cases = {
            "no login": {},
            "wrong password": {"user": USER, "password": "12345"},
            "wrong user": {"user": "admin2", "password": PASSWORD},
            "password as user": {"user": PASSWORD, "password": USER},
            "not Base64": {"authorization": "Basic ###"},
            "other scheme": {"authorization": "Bearer " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()},
            "no colon": {"authorization": basic(USER + PASSWORD)},
        }
        for name, login in cases.items():
            with self.subTest(name):
                camera = self.open(**login)
                self.assertEqual(camera.status_line, "HTTP/1.1 401 Unauthorized")
                self.assertEqual(camera.headers["www-authenticate"], 'Basic realm="doorphone-sim"')
                self.assertIn("401 Unauthorized", camera.body_text())

    def test_pictures_are_jpeg_and_change(self):
        for name, path, chunked in [("main camera", "/video.mjpg", False),
                                    ("main camera, chunked", "/video.mjpg?chunked=1", True),
                                    ("auxiliary camera", "/aux.mjpg", False)]:
            with self.subTest(name):
                camera = self.open(path, user=USER, password=PASSWORD)
                self.assert_stream(camera, chunked)
                frames = self.frames(camera, 4)
                for frame in frames:
                    self.assertTrue(frame.startswith(b"\xff\xd8") and frame.endswith(b"\xff\xd9"))
                    self.assertGreater(len(frame), 5000)
                self.assertEqual(len(set(frames)), len(frames), "a picture came twice")

    def test_several_viewers_at_once(self):
        cameras = [self.open(user=USER, password=PASSWORD) for _ in range(3)]
        for camera in cameras:
            self.assertEqual(len(self.frames(camera, 2)), 2)

    def test_unknown_path_is_not_found(self):
        camera = self.open("/snapshot.cgi", user=USER, password=PASSWORD)
        self.assertEqual(camera.status, 404)


class CameraStatesTest(unittest.TestCase):
    """Commands that make the camera stall or vanish, for the client's timeout and no-camera paths."""

    def test_freeze_stops_pictures_and_off_answers_503(self):
        sim = Simulator("--chunked")
        self.addCleanup(sim.close)
        sim.ready()
        camera = Camera(sim.http_port)  # no login asked when none is given
        self.addCleanup(camera.close)
        self.assertEqual(camera.status, 200)
        self.assertTrue(camera.chunked)
        self.assertIsNotNone(camera.part())

        sim.send("camera freeze")
        sim.out.wait("^camera: freeze$")
        camera.sock.settimeout(2.5)
        with self.assertRaises(TimeoutError):
            camera.part()
            camera.part()  # one picture may have been on its way
        camera.sock.settimeout(10)
        sim.send("camera on")
        self.assertIsNotNone(camera.part())

        sim.send("camera off")
        sim.out.wait("^camera: off$")
        late = 0  # pictures already on their way
        while camera.part() is not None:
            late += 1
            self.assertLess(late, 5, "an open stream goes on after the camera went")
        refused = Camera(sim.http_port)
        self.addCleanup(refused.close)
        self.assertEqual(refused.status_line, "HTTP/1.1 503 Service Unavailable")
        self.assertEqual(sim.quit(), 0)


if __name__ == "__main__":
    unittest.main()
