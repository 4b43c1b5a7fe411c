#!/usr/bin/env python3
"""A door phone's SIP video, measured in one run: Debian's linphonec with a still picture as its camera (VP8, since
Debian 12's mediastreamer2 has no H.264) calls the program, which answers: first without video, for the
engine's cost of the call itself, then with video. For a while the CPU time of the engine (receiving, decoding, copying each frame into the shared frame ring) and of the program (turning each
frame into the picture area's picture, painting it, a JPEG for the history every 200 ms) are read from /proc, and
the frames each handled. Prints the CPU per frame of each, side by side, and their resident memory at the start,
the end and its highest sample, which must stay flat.

Usage (after building): bench/bench_sip_video.py [--seconds 60] [--size vga] [--fps 25]
"""

import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tests", "e2e"))

from program_harness import (ENGINE, OFFICE_ADDRESS, Cleanup, DoorNetwork, Program, Sandbox,  # noqa: E402
                             enter_namespaces, processes, wait_until)
from test_sip_video import COLOR, VideoDoorPhone, settings_text  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def resident_mib(pid):
    with open(f"/proc/{pid}/statm") as f:
        return int(f.read().split()[1]) * PAGE / 2**20


def bench(seconds, size, fps):
    things = Cleanup()
    try:
        sandbox = things.add(Sandbox("bench_sip_video"))
        picture = sandbox.path("work", "door-picture.jpg")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=640x480", "-frames:v", "1",
                        picture], check=True)
        network = things.add(DoorNetwork())
        door = things.add(VideoDoorPhone(network, sandbox.path("work", "door"), picture, size, fps))
        with open(sandbox.path("data", "Qorin_office.ini"), "w") as f:
            f.write(settings_text("local"))
        os.chmod(sandbox.path("data", "Qorin_office.ini"), 0o600)
        program = things.add(Program(sandbox))
        program.wait_state("the ready window", lambda s: s["sip_ready"] and s["progress"] == 100)
        engine = wait_until("the engine", lambda: next((pid for pid, (_, parent, exe) in processes().items()
                                                       if exe == ENGINE and parent == program.pid), None))
        def call(options, what):
            door.send(f"call sip:Qorin_office@{OFFICE_ADDRESS}{options}")
            program.wait_state("ringing", lambda s: s["call_state"] == 1)
            program.do("click BtnCall")
            program.wait_state(what, lambda s: s["call_state"] == 2)
            door.send(f"staticpic fps {fps}")  # the still picture's pace applies to a running camera only
            time.sleep(3)  # past the start of the streams

        def sample():
            state = program.state()
            return {"time": time.monotonic(), "shown": int(state["camera_key"]),
                    "decoded": int(state["sip_video_frame"]), "program_cpu": cpu_seconds(program.pid),
                    "engine_cpu": cpu_seconds(engine), "program_rss": resident_mib(program.pid),
                    "engine_rss": resident_mib(engine)}

        def measure(duration):
            samples = [sample()]
            while samples[-1]["time"] - samples[0]["time"] < duration:
                time.sleep(min(5, duration / 6))
                samples.append(sample())
            return samples

        def hang_up():
            door.send("terminate")
            program.wait_state("no call", lambda s: s["call_state"] == 0)
            time.sleep(2)

        # The same call without video first: what the engine spends on the call itself (sound, timers).
        call(" --audio-only", "the audio-only call")
        plain = measure(min(seconds, 20))
        hang_up()
        plain_rate = (plain[-1]["engine_cpu"] - plain[0]["engine_cpu"]) / (plain[-1]["time"] - plain[0]["time"])

        call("", "the video call")
        samples = measure(seconds)
        first, last = samples[0], samples[-1]
        elapsed = last["time"] - first["time"]
        decoded = last["decoded"] - first["decoded"]
        shown = last["shown"] - first["shown"]
        engine_cpu = last["engine_cpu"] - first["engine_cpu"]
        engine_video = max(engine_cpu - plain_rate * elapsed, 0)
        program_cpu = last["program_cpu"] - first["program_cpu"]
        print(f"SIP video {size} from the door phone (asked for {fps} fps), {elapsed:.0f} s of a connected call:")
        print(f"  engine, an audio-only call: {plain_rate * 100:.1f} % of a core")
        print(f"  engine, the video call:     {decoded} frames decoded ({decoded / elapsed:.1f}/s), "
              f"{engine_cpu / elapsed * 100:.1f} % of a core; above the audio-only call "
              f"{engine_video / max(decoded, 1) * 1000:.2f} ms per frame (receiving, decoding, into the ring)")
        print(f"  program, the video call:    {shown} frames shown ({shown / elapsed:.1f}/s), "
              f"{program_cpu / elapsed * 100:.1f} % of a core, {program_cpu / max(shown, 1) * 1000:.2f} ms per frame "
              f"(everything the program does meanwhile)")
        for who in ("engine", "program"):
            values = [s[who + "_rss"] for s in samples]
            print(f"  {who} resident memory: start {values[0]:.1f} MiB, end {values[-1]:.1f} MiB, "
                  f"highest {max(values):.1f} MiB over {len(values)} samples")
        hang_up()
    finally:
        things.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--size", default="vga")
    parser.add_argument("--fps", type=int, default=25)
    arguments = parser.parse_args()
    enter_namespaces()
    bench(arguments.seconds, arguments.size, arguments.fps)


if __name__ == "__main__":
    main()
