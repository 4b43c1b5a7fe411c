"""A door phone that sends its picture by SIP video only: Debian's linphonec with a static test picture as its
camera rings the program on a real X desktop (Xvfb, openbox). Its picture must show in the program's picture
area while it rings (early media) and after the answer, go into the visitor history, and no window of any other
kind may appear (the engine's own video window, say): the window manager's client list stays as it was.

    test_sip_video.py local | server | public
local: network mode 0, peer to peer; server: network mode 0 through kamailio; public: network mode 1
(public address), where the engine also sends video of its own.
"""

import contextlib
import os
import sqlite3
import subprocess
import sys
import time

from desktop_harness import Desktop, missing_tools
from doorphone_sim_harness import Lines, _die_with_test, _stop
from program_harness import (DOOR_ADDRESS, OFFICE_ADDRESS, SKIP, STEP, Cleanup, DoorNetwork, Program, Registrar,
                             Sandbox, enter_namespaces, wait_until)

# The test picture: a colour no background picture of the program has.
COLOR = (40, 190, 220)


def step(text):
    print(f"-- {text}", flush=True)


def credentials(user, password):
    import base64
    return base64.b64encode(f"{user}:{password}".encode()).decode()


def near(color_text, tolerance=40):
    """Whether "#rrggbb" is the test picture's colour (H.264 and the colour conversions move it a little)."""
    if not color_text or len(color_text) != 7:
        return False
    rgb = [int(color_text[i:i + 2], 16) for i in (1, 3, 5)]
    return all(abs(a - b) <= tolerance for a, b in zip(rgb, COLOR))


def jpeg_color(jpeg, folder):
    """The mean colour of a JPEG as "#rrggbb", by ffmpeg."""
    path = os.path.join(folder, "history-picture.jpg")
    with open(path, "wb") as f:
        f.write(jpeg)
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vf", "scale=1:1", "-f", "rawvideo", "-pix_fmt",
                          "rgb24", "-"], stdout=subprocess.PIPE, check=True).stdout
    return "#" + raw[:3].hex()


def settings_text(mode):
    server = mode == "server"
    lines = ["[Application]", "FirstRun=0", "MinimizeOnStart=0", "CurrentLanguageISO=en", "AfterLaunch=0",
             "[Register]", f"SIPserverIP={OFFICE_ADDRESS if server else ''}", "SIPserverPort=5060",
             f"NATcase={1 if mode == 'public' else 0}", f"Public_IP={OFFICE_ADDRESS if mode == 'public' else ''}",
             "Doors=1", "[Door 1]", "DoorName=Entrance", f"DoorPhoneIP={DOOR_ADDRESS}", "DoorPhonePort=80",
             f"DoorPhoneCallNumber={Registrar.DOOR_USER}", "PictureSource=1", "ReleTone1=*1#", "CloseCall1=0"]
    if server:
        lines.insert(lines.index("[Register]") + 3,
                     f"SIPserverKey={credentials(Registrar.OFFICE_USER, Registrar.OFFICE_PASSWORD)}")
    return "\n".join(lines) + "\n"


class VideoDoorPhone:
    """Debian's linphonec behind the cable, its camera a static picture, calling with H.264 video."""

    def __init__(self, network, folder, picture, size="qvga", fps=10, port=5060, user=Registrar.DOOR_USER,
                 beside=False):
        """`beside`: a second one at the door's address, beside the first."""
        home = os.path.join(folder, "home")
        os.makedirs(os.path.join(home, ".local", "share", "linphone"), exist_ok=True)
        rc = os.path.join(folder, "doorrc")
        with open(rc, "w") as f:
            f.write(f"[sip]\nsip_port={port}\nsip_tcp_port=0\nsip_tls_port=0\nuse_ipv6=0\nipv6_migration_done=1\n"
                    f"guess_hostname=0\ncontact=\"Door\" <sip:{user}@{DOOR_ADDRESS}>\n"
                    "[rtp]\naudio_rtp_port=-1\nvideo_rtp_port=-1\n[storage]\nuri=null\n"
                    "[misc]\nadd_missing_audio_codecs=0\n"
                    "[audio_codec_0]\nmime=PCMU\nrate=8000\nchannels=1\nenabled=1\n"
                    "[video]\ncapture=1\ndisplay=0\nautomatically_initiate=1\nautomatically_accept=1\n"
                    f"device=StaticImage: Static picture\nsize={size}\nframerate={fps}\n"
                    "[video_codec_0]\nmime=H264\nrate=90000\nenabled=1\n"
                    "[video_codec_1]\nmime=VP8\nrate=90000\nenabled=1\n")
        # Debian 12's mediastreamer2 registers no H.264 encoder nor decoder: this door phone sends VP8.
        env = {k: v for k, v in os.environ.items() if k not in ("PULSE_SERVER", "DISPLAY", "WAYLAND_DISPLAY")}
        env["HOME"] = home
        run = network.run_beside if beside else network.run_behind
        self.proc = run(["linphonec", "-C", "-d", "0", "-c", rc], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                        stderr=subprocess.DEVNULL, env=env, preexec_fn=_die_with_test)
        self.out = Lines(self.proc.stdout, "door linphonec")
        self.send("soundcard use files")
        self.out.wait("Using wav files")
        self.send(f"staticpic set {picture}")
        self.send(f"staticpic fps {fps}")

    def send(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def close(self):
        _stop(self.proc, lambda: self.send("quit"))


def client_windows(desktop):
    return set(desktop.stacking())


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else "local"
    assert mode in ("local", "server", "public"), mode
    missing = missing_tools()
    if missing:
        print("SKIP: missing " + ", ".join(missing))
        sys.exit(SKIP)
    things = Cleanup()
    try:
        sandbox = things.add(Sandbox(os.environ.get("QORIN_TEST_NAME", "test_sip_video_" + mode)))
        picture = sandbox.path("work", "door-picture.jpg")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "color=c=0x%02x%02x%02x:s=320x240" % COLOR, "-frames:v", "1", picture], check=True)
        desktop = things.add(Desktop(sandbox.path("work", "desktop")))
        network = things.add(DoorNetwork())
        registrar = things.add(Registrar(sandbox.path("work", "kamailio"))) if mode == "server" else None
        door = things.add(VideoDoorPhone(network, sandbox.path("work", "door"), picture))
        with open(sandbox.path("data", "Qorin_office.ini"), "w") as f:
            f.write(settings_text(mode))
        os.chmod(sandbox.path("data", "Qorin_office.ini"), 0o600)

        step(f"the program starts ({mode}) and gets ready")
        program = things.add(Program(sandbox, env={"QT_QPA_PLATFORM": "xcb", "DISPLAY": desktop.display,
                                               "DBUS_SESSION_BUS_ADDRESS": desktop.bus}))
        program.wait_state("the ready window", lambda s: s["sip_ready"] and s["progress"] == 100)
        wait_until("the main window on the screen", lambda: desktop.windows("Qorin"))
        time.sleep(1)
        before = client_windows(desktop)
        assert program.state()["picture_color"] == "", "a picture before any call"

        step("the door phone rings with video: its picture shows while it rings")
        if mode == "server":
            door.send(f"register sip:{Registrar.DOOR_USER}@{OFFICE_ADDRESS} sip:{OFFICE_ADDRESS} "
                      f"{Registrar.DOOR_PASSWORD}")
            # Debian's linphonec does not say that it registered; kamailio's log does.
            wait_until("the door phone's registration",
                       lambda: f"registrar: REGISTER {Registrar.DOOR_USER} contact" in registrar.log())
            door.send(f"call sip:{Registrar.OFFICE_USER}@{OFFICE_ADDRESS}")
        else:
            door.send(f"call sip:Qorin_office@{OFFICE_ADDRESS}")
        program.wait_state("ringing", lambda s: s["call_state"] == 1)
        ringing = program.wait_state("the door phone's picture while it rings",
                                     lambda s: s["call_state"] == 1 and near(s["picture_color"]))
        program.screenshot(f"{mode}-ringing")
        key = int(ringing["camera_key"])
        program.wait_state("the picture moving while it rings", lambda s: int(s["camera_key"]) >= key + 5)
        assert client_windows(desktop) == before, f"another window appeared: {client_windows(desktop) - before}"

        step("answered: the same call goes on, its picture too")
        program.do("click BtnCall")
        connected = program.wait_state("the connected call", lambda s: s["call_state"] == 2)
        key = int(connected["camera_key"])
        program.wait_state("the picture moving in the call",
                           lambda s: s["call_state"] == 2 and near(s["picture_color"]) and
                           int(s["camera_key"]) >= key + 5)
        program.screenshot(f"{mode}-connected")
        assert client_windows(desktop) == before, f"another window appeared: {client_windows(desktop) - before}"
        log = program.log()
        assert "First video frame" not in log and "video window" not in log.lower()

        if mode == "local":
            step("another video door phone rings during the call: the picture stays the talked-to one's")
            other_picture = sandbox.path("work", "other-picture.jpg")
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0xe01010:s=320x240",
                            "-frames:v", "1", other_picture], check=True)
            other = things.add(VideoDoorPhone(network, sandbox.path("work", "other"), other_picture, port=5062,
                                              user="other", beside=True))
            log_mark = len(program.log())
            other.send(f"call sip:Qorin_office@{OFFICE_ADDRESS}")
            program.wait_log("another call rings while a call is shown", start=log_mark)
            key = int(program.state()["camera_key"])
            deadline = time.monotonic() + 4
            while time.monotonic() < deadline:
                state = program.state()
                assert state["call_state"] == 2 and near(state["picture_color"]), \
                    f"the waiting ring's video in the call's picture: {state['picture_color']}"
                time.sleep(0.1)
            # A still picture as the camera: the door phone's encoder sends about one frame a second.
            assert int(program.state()["camera_key"]) >= key + 2, "the call's picture stood still"
            program.screenshot(f"{mode}-second-ring-during-the-call")
            other.send("terminate")
            program.wait_log("STATUS: waiting call ended", start=log_mark)
            other.close()

        step("the door phone hangs up: the picture goes, the history holds it")
        door.send("terminate")
        program.wait_state("no call", lambda s: s["call_state"] == 0)
        program.wait_state("the background again", lambda s: s["picture_color"] == "", 10)
        path = sandbox.path("data", "history.sqlite")

        def pictures():
            if not os.path.exists(path):
                return []
            with contextlib.closing(sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=5)) as db:
                try:
                    return db.execute("SELECT entries.door_name, pictures.jpeg FROM pictures JOIN entries ON "
                                      "entries.id = pictures.entry_id").fetchall()
                except sqlite3.OperationalError:
                    return []
        found = wait_until("the call's pictures in the history", pictures, STEP)
        for name, jpeg in found:
            assert name == "Entrance", name
            assert jpeg[:2] == b"\xff\xd8" and jpeg[-2:] == b"\xff\xd9", "not a JPEG"
            color = jpeg_color(jpeg, sandbox.path("work"))
            assert near(color), f"the history's picture is {color}, not the door phone's"
        print(f"   history: {len(found)} pictures of the door phone's video")
        assert client_windows(desktop) == before
    finally:
        things.close()


if __name__ == "__main__":
    enter_namespaces()
    main()
