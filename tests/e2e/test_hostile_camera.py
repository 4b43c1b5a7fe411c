"""A door phone whose camera sends a decompression bomb, while the door phone rings through the real engine.

The camera's frames are a 674-byte progressive JPEG whose header claims 16000 x 16000 pixels (decoding one
takes about 760 MB and seconds). The program must refuse them from their header: the rings reach the window
as quickly as without the camera, and the program's memory stays small. The time from the door phone's
"ring" to the window's ringing state is printed (median of several rings); the bound asserted is generous,
since two cores are shared with the rest of the suite.
"""

import os
import statistics
import subprocess
import sys
import time

from program_harness import (DOOR_ADDRESS, OFFICE_ADDRESS, STEP, Cleanup, DoorNetwork, DoorPhone, Program, Sandbox,
                             enter_namespaces, wait_until)

CAMERA_PORT = 8080
RINGS = 5
RING_BOUND_S = 3.0      # asserted; the figure printed is what counts
MEMORY_BOUND_MB = 200

BOMB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "progressive-claims-16000x16000.jpg")

# An MJPEG camera that sends the bomb as every frame, 20 a second, to every client.
CAMERA = r"""
import socket, sys, threading, time
frame = open(sys.argv[3], "rb").read()
server = socket.create_server((sys.argv[1], int(sys.argv[2])))
def serve(client):
    try:
        client.recv(4096)
        client.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=bomb\r\n\r\n")
        while True:
            client.sendall(b"--bomb\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n" % len(frame)
                           + frame + b"\r\n")
            time.sleep(0.05)
    except OSError:
        client.close()
while True:
    threading.Thread(target=serve, args=(server.accept()[0],), daemon=True).start()
"""


def step(text):
    print(f"-- {text}", flush=True)


class HostileCamera:
    """The camera, in the door phone's own network namespace at the door phone's address."""

    def __init__(self, door_pid):
        self.proc = subprocess.Popen(["nsenter", f"--net=/proc/{door_pid}/ns/net", sys.executable, "-B", "-c",
                                      CAMERA, DOOR_ADDRESS, str(CAMERA_PORT), BOMB])

    def close(self):
        self.proc.kill()
        self.proc.wait(10)


def peak_memory_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0


def run():
    things = Cleanup()
    try:
        sandbox = things.add(Sandbox(os.environ.get("QORIN_TEST_NAME", "test_hostile_camera")))
        network = things.add(DoorNetwork())
        step("door phone and its hostile camera start")
        sim = things.add(DoorPhone(network, "--sip-port", "5060", "--http-port", str(CAMERA_PORT + 1),
                                   "--softphone", f"{OFFICE_ADDRESS}:5060", "--video-size", "320x240", "--fps", "1"))
        things.add(HostileCamera(sim.proc.pid))

        with open(sandbox.path("data", "Qorin_office.ini"), "w", encoding="utf-8") as f:
            f.write("[Application]\nFirstRun=0\nMinimizeOnStart=0\n[Register]\nSIPserverIP=\nDoors=1\n"
                    f"[Door 1]\nDoorName=Entrance\nDoorPhoneIP={DOOR_ADDRESS}\nDoorPhonePort={CAMERA_PORT}\n")

        step("the program starts and meets the camera")
        program = things.add(Program(sandbox))
        program.wait_state("the ready window", lambda s: s["sip_ready"] and s["progress"] == 100)
        program.wait_log("WARNING: VIDEO: Image from camera too large, not shown: 16000 x 16000", 30)

        step(f"the door phone rings {RINGS} times while the camera sends its frames")
        delays = []
        for _ in range(RINGS):
            start = time.monotonic()
            sim.send("ring")
            wait_until("the window ringing", lambda: program.state()["call_state"] == 1, STEP, 0.005)
            delays.append(time.monotonic() - start)
            sim.send("hangup")
            program.wait_state("the call ended", lambda s: s["call_state"] == 0)
        median = statistics.median(delays)
        print(f"   ring to window: median {median * 1000:.0f} ms, "
              f"{', '.join(f'{d * 1000:.0f}' for d in delays)} ms (door phone's ring command to the ringing state, "
              f"through SIP and the engine)")
        assert "VIDEO: Image from camera too large" in program.log()[-200000:], "the camera's frames stopped"
        assert median < RING_BOUND_S, f"rings took {median:.2f} s"

        peak = peak_memory_mb(program.pid)
        print(f"   the program's peak memory: {peak:.0f} MB")
        assert peak < MEMORY_BOUND_MB, f"peak memory {peak:.0f} MB"
        assert program.state()["camera_key"] == "0", "a bomb frame was shown"
    finally:
        things.close()


if __name__ == "__main__":
    enter_namespaces()
    run()
    print("PASS")
