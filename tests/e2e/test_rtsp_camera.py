"""RTSP cameras in the whole program: GStreamer's RTSP server on loopback with a Digest login serves the door
phone's picture (H.264 1280x960) and two auxiliary cameras (MJPEG 1920x1080, and H.264 1920x1080 asked with a
wrong password); a third auxiliary camera is an MJPEG camera over HTTP that refuses the login. The program
shows the RTSP pictures, shows the same message for both refused logins, and shows the door phone's picture
again soon after its server restarts while the window is shown. The time from the server listening again to
the next picture is printed; the bound asserted is generous, since two cores are shared with the rest of the
suite.
"""

import base64
import os
import socket
import subprocess
import sys
import time

from program_harness import STEP, Cleanup, Program, Sandbox, enter_namespaces, wait_until

CAMERA_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "video", "rtsp_camera.py")
USER, PASSWORD = "admin", "s3cr:t pw"
BACK_BOUND_S = 6.0  # asserted; the figure printed is what counts

# An HTTP camera that asks every request for a Basic login and refuses whatever comes.
REFUSING_CAMERA = r"""
import socket, sys, threading
server = socket.create_server(("127.0.0.1", int(sys.argv[1])))
def serve(client):
    try:
        while client.recv(4096):
            client.sendall(b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n"
                           b"Content-Length: 0\r\n\r\n")
    except OSError:
        pass
    client.close()
while True:
    threading.Thread(target=serve, args=(server.accept()[0],), daemon=True).start()
"""


def step(text):
    print(f"-- {text}", flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), 1).close()
        return True
    except OSError:
        return False


def key(user, password):
    return base64.b64encode(f"{user}:{password}".encode()).decode()


class Process:
    def __init__(self, args, ready=None):
        self.args = args
        self.ready = ready
        self.start()

    def start(self):
        self.proc = subprocess.Popen(self.args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if self.ready:
            line = self.proc.stdout.readline().decode()
            assert line.startswith(self.ready), f"{self.args[:3]} did not start: {line!r}"

    def close(self):
        self.proc.kill()
        self.proc.wait(10)


def rtsp_camera(port, codec, size):
    return Process(["/usr/bin/python3", CAMERA_SCRIPT, "--port", str(port), "--codec", codec, "--size", size, "--fps",
                    "15", "--user", USER, "--password", PASSWORD], ready="ready")


def run():
    things = Cleanup()
    try:
        sandbox = things.add(Sandbox(os.environ.get("QORIN_TEST_NAME", "test_rtsp_camera")))
        ports = [free_port() for _ in range(4)]
        step("the cameras start")
        door = things.add(rtsp_camera(ports[0], "h264", "1280x960"))
        things.add(rtsp_camera(ports[1], "mjpeg", "1920x1080"))
        things.add(rtsp_camera(ports[2], "h264", "1920x1080"))
        things.add(Process([sys.executable, "-B", "-c", REFUSING_CAMERA, str(ports[3])]))
        wait_until("the HTTP camera listening", lambda: listening(ports[3]))
        url = [f"rtsp://127.0.0.1:{port}/camera" for port in ports[:3]] + [f"http://127.0.0.1:{ports[3]}/video.mjpg"]
        with open(sandbox.path("data", "Qorin_office.ini"), "w", encoding="utf-8") as f:
            f.write("[Application]\nFirstRun=0\nMinimizeOnStart=0\n[Register]\nSIPserverIP=\nDoors=1\n"
                    f"[Door 1]\nDoorName=Entrance\nDoorPhoneIP=127.0.0.1\nDoorPhonePort=80\n"
                    f"DoorPhoneKey={key(USER, PASSWORD)}\nPictureSource=2\nPictureURL={url[0]}\n"
                    f"CameraRele1={url[1]}\nCameraUser1={USER}\nCameraKey1={key(USER, PASSWORD)}\n"
                    f"CameraRele2={url[2]}\nCameraUser2={USER}\nCameraKey2={key(USER, 'wrong')}\n"
                    f"CameraRele3={url[3]}\nCameraUser3={USER}\nCameraKey3={key(USER, 'wrong')}\n")

        step("the door phone's RTSP picture shows")
        program = things.add(Program(sandbox))
        program.wait_state("the ready window", lambda s: s["sip_ready"] and s["progress"] == 100)
        program.wait_state("the door phone's picture", lambda s: int(s["camera_key"]) >= 10 and not s["label1_shown"])

        def show_camera(n):
            # Camera buttons take no click for two seconds after the last one.
            time.sleep(2.2)
            assert program.command(f"click BtnCam{n}") == "ok"

        step("auxiliary camera 1: RTSP MJPEG 1920x1080")
        frames = int(program.state()["camera_key"])
        show_camera(1)
        program.wait_state("the auxiliary camera's picture",
                           lambda s: int(s["camera_key"]) >= frames + 10 and not s["label1_shown"])

        step("auxiliary camera 3: an MJPEG camera that refuses the login")
        show_camera(3)
        refused = program.wait_state("the refusal", lambda s: s["label1_shown"] and s["label1"])["label1"]
        step("auxiliary camera 2: RTSP H.264 1920x1080 with a wrong password")
        show_camera(2)
        program.wait_state("the same refusal", lambda s: s["label1_shown"] and s["label1"] == refused, 30)
        time.sleep(3)
        assert program.state()["label1"] == refused, "the refusal did not stay"

        step("back to the door phone; its server restarts")
        frames = int(program.state()["camera_key"])
        show_camera(2)
        program.wait_state("the door phone's picture again", lambda s: not s["label1_shown"] and
                           int(s["camera_key"]) >= frames + 10)
        door.close()
        program.wait_state("the camera not responding", lambda s: s["label1_shown"], 30)
        time.sleep(10)  # long enough for pauses that grow to pass 8 s
        frames = int(program.state()["camera_key"])
        door.start()
        restarted = time.monotonic()
        program.wait_state("the picture back", lambda s: int(s["camera_key"]) > frames, 30)
        back = time.monotonic() - restarted
        print(f"   picture back {back * 1000:.0f} ms after the restarted server listened", flush=True)
        program.wait_state("the status text gone", lambda s: not s["label1_shown"])
        assert back < BACK_BOUND_S, f"the picture came back after {back:.1f} s"

        log = program.log()
        for secret in (PASSWORD, "s3cr", key(USER, PASSWORD), key(USER, "wrong")):
            assert secret not in log, f"the log shows {secret!r}"
        assert f"Starting Video stream: {url[0]} ######" in log, program.log_tail()
    finally:
        things.close()


if __name__ == "__main__":
    enter_namespaces()
    run()
    print("PASS")
