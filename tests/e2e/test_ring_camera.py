"""A ring on a real desktop and the door phone's camera: one connection, kept, and the picture at once.

Qorin office runs on an X server with a window manager, a tray and a notification server, peer-to-peer with the
door-phone simulator. The door phone's camera is a small MJPEG server of this test at the door phone's address; it
writes down when each TCP connection opens and closes and when it sent the connection's first frame. The door
phone rings three times:

- while the program waits in the tray: the ring opens exactly one camera connection, which stays open (the ring
  asks for the camera, and the window coming back asks for it again: the stream under way is kept), and the
  camera sends its first frame soon after the ring reached the call logic;
- with the window in front, and with the window behind another program: the stream that shows is kept, no
  connection opens or closes.

The time from the ring (the program's "STATUS: ringing", taken through the test hook on CLOCK_MONOTONIC) to the
camera's first frame, and to the first picture the window showed, is printed; 300 ms is the aim, the bound asserted is generous for a machine shared with the
rest of the suite. Screenshots go to the sandbox folder.
"""

import os
import subprocess
import sys
import time

from desktop_harness import Desktop, FocusHolder, missing_tools
from doorphone_sim_harness import Lines
from program_harness import (DOOR_ADDRESS, OFFICE_ADDRESS, SKIP, STEP, Cleanup, DoorNetwork, DoorPhone, Program,
                             Sandbox, enter_namespaces, wait_until)

CAMERA_PORT = 8080
FIRST_FRAME_BOUND_S = 2.0  # asserted; the aim is 300 ms, and the figure printed is what counts
SETTLE_S = 3.0             # how long a ring is watched for connections opened or closed after the first

# An MJPEG camera that logs, on CLOCK_MONOTONIC (which every process here shares), each connection's opening, the
# moment it sent the connection's first frame, and its closing. Frames go out ten a second, the first one as soon
# as the request is read.
CAMERA = r"""
import socket, sys, threading, time
frame = open(sys.argv[3], "rb").read()
server = socket.create_server((sys.argv[1], int(sys.argv[2])))
lock = threading.Lock()
def say(*words):
    with lock:
        print(*words, "%.6f" % time.monotonic(), flush=True)
def serve(client, number):
    say("open", number)
    closed = threading.Event()
    def watch():
        # The program closing its end shows as the end of what it sends.
        try:
            while client.recv(4096):
                pass
        except OSError:
            pass
        closed.set()
    try:
        request = b""
        while b"\r\n\r\n" not in request:
            chunk = client.recv(4096)
            if not chunk:
                raise OSError("closed before its request")
            request += chunk
        threading.Thread(target=watch, daemon=True).start()
        client.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=frame\r\n\r\n")
        first = True
        while not closed.is_set():
            client.sendall(b"--frame\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n" % len(frame)
                           + frame + b"\r\n")
            if first:
                say("first", number)
                first = False
            closed.wait(0.1)
    except OSError:
        pass
    client.close()
    say("close", number)
number = 0
while True:
    client = server.accept()[0]
    number += 1
    threading.Thread(target=serve, args=(client, number), daemon=True).start()
"""


def step(text):
    print(f"-- {text}", flush=True)


class Camera:
    """The camera in the door phone's own network namespace, at the door phone's address; its log in `out`."""

    def __init__(self, door_pid, frame):
        self.proc = subprocess.Popen(["nsenter", f"--net=/proc/{door_pid}/ns/net", sys.executable, "-B", "-c", CAMERA,
                                      DOOR_ADDRESS, str(CAMERA_PORT), frame], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.out = Lines(self.proc.stdout, "camera")

    def events(self, start=0):
        """(what, connection, time) of each line from line `start` on."""
        found = []
        for line in list(self.out.all)[start:]:
            words = line.split()
            if len(words) == 3 and words[0] in ("open", "first", "close"):
                found.append((words[0], int(words[1]), float(words[2])))
        return found

    def open_connections(self):
        opened = {n for what, n, _ in self.events() if what == "open"}
        return opened - {n for what, n, _ in self.events() if what == "close"}

    def close(self):
        self.proc.kill()
        self.proc.wait(10)


def settings_text():
    lines = ["[Application]", "FirstRun=0", "MinimizeOnStart=0", "CurrentLanguageISO=en", "AfterLaunch=0",
             "[Register]", "SIPserverIP=", "SIPserverPort=5060", "NATcase=0", "Doors=1",
             "[Door 1]", "DoorName=Entrance", f"DoorPhoneIP={DOOR_ADDRESS}", f"DoorPhonePort={CAMERA_PORT}",
             "DoorPhoneCallNumber=250", "ReleTone1=*1#", "CloseCall1=0"]
    return "\n".join(lines) + "\n"


def ring(program, sim, camera, desktop, shots, name):
    """Rings once and hangs up; returns what the camera logged from the ring on and the ring's moment."""
    mark = camera.out.mark()
    key = int(program.state()["camera_key"])
    sim.send("ring")
    state = program.wait_state("ringing in front", lambda s: s["call_state"] == 1 and s["visible"])
    ring_at = state["ring_monotonic"]
    assert ring_at > 0, state
    # The window shows the camera's pictures of this ring.
    state = program.wait_state("a picture after the ring", lambda s: int(s["camera_key"]) > key + 2, 10)
    picture = state["ring_picture_monotonic"] - ring_at
    print(f"   {name[3:].replace('-', ' ')}: the window showed the first picture {picture * 1000:.0f} ms after the "
          f"ring line", flush=True)
    assert 0 < picture < FIRST_FRAME_BOUND_S, state
    time.sleep(SETTLE_S)
    events = camera.events(mark)
    desktop.screenshot(os.path.join(shots, name + ".png"))
    program.screenshot(name + "-window")
    sim.send("hangup")
    program.wait_state("the call over", lambda s: s["call_state"] == 0)
    return events, ring_at


def main():
    missing = missing_tools()
    if missing:
        print("SKIP: missing " + ", ".join(missing))
        sys.exit(SKIP)
    things = Cleanup()
    try:
        sandbox = things.add(Sandbox(os.environ.get("QORIN_TEST_NAME", "test_ring_camera")))
        shots = sandbox.path("screenshots")
        desktop = things.add(Desktop(sandbox.path("work", "desktop")))
        network = things.add(DoorNetwork())
        sim = things.add(DoorPhone(network, "--sip-port", "5060", "--http-port", str(CAMERA_PORT + 1), "--relay",
                                   "1=*1#", "--softphone", f"{OFFICE_ADDRESS}:5060", "--video-size", "320x240",
                                   "--fps", "1", "--name", "Entrance"))
        frame = sandbox.path("work", "frame.jpg")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x480:rate=1",
                        "-frames:v", "1", frame], check=True, stdin=subprocess.DEVNULL, timeout=60)
        camera = things.add(Camera(sim.proc.pid, frame))
        with open(sandbox.path("data", "Qorin_office.ini"), "w") as f:
            f.write(settings_text())
        os.chmod(sandbox.path("data", "Qorin_office.ini"), 0o600)

        step("the program starts on the desktop and shows the camera")
        program = things.add(Program(sandbox, env={"QT_QPA_PLATFORM": "xcb", "DISPLAY": desktop.display,
                                               "DBUS_SESSION_BUS_ADDRESS": desktop.bus}))
        program.wait_state("the ready window", lambda s: s["sip_ready"] and s["progress"] == 100)
        main_window = wait_until("the main window on the screen", lambda: (w := desktop.windows("Qorin")) and w[0])
        program.wait_state("a video frame", lambda s: s["camera_key"] != "0")
        assert len(camera.open_connections()) == 1, camera.out.all

        step("the window waits in the tray: its camera connection closes")
        program.do("click BtnMinimize")
        program.wait_state("the window in the tray", lambda s: s["in_tray"] and not s["visible"])
        wait_until("no camera connection", lambda: not camera.open_connections(), 10)
        holder = things.add(FocusHolder(desktop))

        step("a ring from the tray")
        events, ring_at = ring(program, sim, camera, desktop, shots, "01-ring-from-tray")
        opened = [(n, t) for what, n, t in events if what == "open"]
        closed = [n for what, n, _ in events if what == "close"]
        assert len(opened) == 1, f"camera connections opened for the ring: {events}"
        assert not closed, f"a camera connection closed during the ring: {events}"
        number, opened_at = opened[0]
        first_at = next(t for what, n, t in events if what == "first" and n == number)
        print(f"   ring from the tray: connection opened {(opened_at - ring_at) * 1000:+.0f} ms, first frame sent "
              f"{(first_at - ring_at) * 1000:.0f} ms after the ring line (aim 300 ms)", flush=True)
        assert first_at - ring_at < FIRST_FRAME_BOUND_S, f"first frame {first_at - ring_at:.2f} s after the ring"
        # The ring brought the window up without the keyboard.
        assert desktop.focused() == holder.window, "the ring took the keyboard focus"
        # Nobody answered: the window goes back to the tray, as the ring found it, and its camera with it.
        program.wait_state("the window back in the tray", lambda s: s["in_tray"] and not s["visible"], 10)
        wait_until("the ring's camera connection closed", lambda: not camera.open_connections(), 10)
        program.do("trigger TrayShow")
        program.wait_state("the window shown", lambda s: s["visible"] and not s["in_tray"], 10)
        wait_until("the camera streaming again", lambda: len(camera.open_connections()) == 1, 10)

        def behind():
            # The window stays on top until the user opens one of its own windows: the About window, closed again.
            program.do("trigger About")
            program.wait_state("the About window", lambda s: any(w["name"] == "TForm_About" for w in s["windows"]), 10)
            program.do("click Button1")
            program.wait_state("the About window closed",
                               lambda s: not any(w["name"] == "TForm_About" for w in s["windows"]), 10)
            desktop.activate(holder.window)

        for name, prepare in (("02-ring-window-in-front", lambda: desktop.activate(main_window)),
                              ("03-ring-window-behind", behind)):
            step(f"a ring with the window {name.split('-', 3)[-1].replace('-', ' ')}")
            prepare()
            # Leaving the top changes the window's flags, for which Qt makes a new X window.
            main_window = wait_until("the main window", lambda: (w := desktop.windows("Qorin")) and w[0], 10)
            order = desktop.stacking()
            if "behind" in name:
                assert order.index(holder.window) > order.index(main_window), order
            shown = camera.open_connections()
            assert len(shown) == 1, camera.out.all
            events, ring_at = ring(program, sim, camera, desktop, shots, name)
            assert not [e for e in events if e[0] in ("open", "close")], f"connections changed by the ring: {events}"
            assert camera.open_connections() == shown
            print(f"   {name[3:].replace('-', ' ')}: the camera's connection kept, no other opened", flush=True)

        step("closing")
        program.terminate()
        program.wait_ended()
        print(f"screenshots: {shots}")
    finally:
        things.close()


if __name__ == "__main__":
    enter_namespaces()
    main()
    print("PASS")
