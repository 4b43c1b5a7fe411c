"""Starting and stopping the simulator: refused options, taken ports, commands, and nothing left behind."""

import array
import math
import os
import signal
import socket
import struct
import subprocess
import time
import unittest

from doorphone_sim_harness import (SIMULATOR, Camera, Simulator, TempFolder, load_simulator, process_name,
                                   still_running)

SIM = load_simulator()


class RelayCodesTest(unittest.TestCase):
    def test_codes_heard(self):
        codes = {1: "*1#", 2: "22", 3: "1#"}
        # "|" is a pause longer than the gap between the digits of one code, "/" the start of a new call.
        cases = [
            ("*1#", ["1"]),
            ("1#", ["3"]),  # a code that ends another relay's code
            ("99*1#", ["1"]),  # stray digits before a code
            ("222", ["2"]),  # a digit after a code starts afresh
            ("2222", ["2", "2"]),
            ("2|2", []),
            ("*1|#", []),
            ("2/2", []),
            ("*12#", []),
        ]
        for digits, opened in cases:
            with self.subTest(digits):
                now = [0.0]
                lines = []
                relays = SIM.RelayCodes(codes, lines.append, clock=lambda: now[0])
                for d in digits:
                    if d == "|":
                        now[0] += SIM.DIGIT_GAP_SECONDS + 1
                    elif d == "/":
                        relays.new_call()
                    else:
                        now[0] += 0.2
                        relays.digit(d)
                self.assertEqual([line.split()[1] for line in lines if line.startswith("relay ")], opened)

    def test_relay_option(self):
        self.assertEqual(SIM.parse_relay("1=*1#"), (1, "*1#"))
        self.assertEqual(SIM.parse_relay("4=a5d"), (4, "A5D"))
        for bad in ["0=1", "5=1", "x=1", "1", "1=", "1=12x", "1=1 2"]:
            with self.subTest(bad), self.assertRaises(Exception):
                SIM.parse_relay(bad)


class RecordingTest(unittest.TestCase):
    """What linphonec records reaches the decoder at its rate, however the file grows."""

    def test_resampling_does_not_depend_on_the_pieces(self):
        tone = [int(8000 * (math.sin(2 * math.pi * 697 * t / 8000) + math.sin(2 * math.pi * 1209 * t / 8000)))
                for t in range(8000)]
        whole = SIM.Resampler(8000, 22050).feed(tone)
        self.assertAlmostEqual(len(whole), 22050, delta=3)
        for size in [1, 7, 160, 4096]:
            with self.subTest(size):
                resampler = SIM.Resampler(8000, 22050)
                pieces = array.array("h")
                for i in range(0, len(tone), size):
                    pieces += resampler.feed(tone[i:i + size])
                self.assertEqual(pieces, whole)

    def test_wav_header(self):
        def header(fmt_size=16, rate=8000, channels=1, extra=b""):
            fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * 2 * channels, 2 * channels, 16)
            fmt += bytes(fmt_size - 16)
            return (b"RIFF" + struct.pack("<I", 0) + b"WAVE" + b"fmt " + struct.pack("<I", fmt_size) + fmt + extra
                    + b"data" + struct.pack("<I", 0))

        self.assertEqual(SIM.wav_format(header()), (44, 8000, 1))
        # linphonec writes the header when the call ends; during the call the place is zeros.
        self.assertEqual(SIM.wav_format(bytes(44) + b"\x01\x02"), (44, 8000, 1))
        self.assertEqual(SIM.wav_format(header(fmt_size=18, rate=16000, channels=2)), (46, 16000, 2))
        # A chunk before the data is skipped, with its padding byte.
        self.assertEqual(SIM.wav_format(header(extra=b"LIST" + struct.pack("<I", 3) + b"abc\0")), (56, 8000, 1))
        for partial in [b"", b"RIFF", header()[:40], bytes(40)]:
            self.assertIsNone(SIM.wav_format(partial))


class StartTest(unittest.TestCase):
    def setUp(self):
        self.tmp = TempFolder()
        self.addCleanup(self.tmp.close)

    def run_sim(self, *arguments):
        env = dict(os.environ, TMPDIR=self.tmp.name)
        return subprocess.run([SIMULATOR, *arguments], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              env=env, timeout=60)

    def test_refused_options(self):
        cases = [
            (["--relay", "5=1"], "relay number 1 to 4"),
            (["--relay", "1=12x"], "DTMF characters"),
            (["--relay", "1=11", "--relay", "1=22"], "given twice"),
            # Text that would break linphonec's configuration file or its command line.
            (["--name", 'Door "1"'], "--name"),
            (["--number", "250\n[sip]"], "--number"),
            (["--softphone", "127.0.0.1:5060 x"], "--softphone"),
            (["--registrar", "127.0.0.1:5060\npasswd=x"], "--registrar"),
            (["--user", "ad:min"], "--user"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments):
                result = self.run_sim(*arguments)
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertIn(message, result.stderr)

    def test_taken_ports(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp, \
                socket.socket(socket.AF_INET, socket.SOCK_STREAM) as tcp:
            udp.bind(("127.0.0.1", 0))
            tcp.bind(("127.0.0.1", 0))
            tcp.listen()
            for arguments, message in [
                (["--sip-port", str(udp.getsockname()[1])], f"error: SIP port {udp.getsockname()[1]} is in use"),
                (["--http-port", str(tcp.getsockname()[1])], f"error: camera port {tcp.getsockname()[1]}: "),
            ]:
                with self.subTest(arguments):
                    result = self.run_sim(*arguments)
                    self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                    self.assertIn(message, result.stdout)
                    self.assertEqual(os.listdir(self.tmp.name), [])


class StopTest(unittest.TestCase):
    """However it ends, no child of the simulator may outlive it."""

    def start(self, *arguments):
        self.tmp = TempFolder()
        self.addCleanup(self.tmp.close)
        sim = Simulator("--aux", *arguments, tmpdir=self.tmp.name)
        self.addCleanup(sim.close)
        sim.ready()
        children = sim.descendants()
        names = {process_name(pid) for pid, _ in children}
        self.assertTrue({"linphonec", "ffmpeg", "multimon-ng"} <= names, names)
        # A viewer still watching must not hold the simulator up.
        camera = Camera(sim.http_port)
        self.addCleanup(camera.close)
        self.assertIsNotNone(camera.part())
        return sim, children

    def assert_nothing_left(self, sim, children, clean_exit=True):
        deadline = time.monotonic() + 5
        while any(still_running(c) for c in children) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual([c for c in children if still_running(c)], [], "children outlived the simulator")
        if clean_exit:
            self.assertEqual(os.listdir(self.tmp.name), [], "files left behind")
            self.assertEqual(sim.out.all[-1], "stopped")

    def test_every_way_of_stopping(self):
        for name, stop, code in [
            ("quit on standard input", lambda sim: sim.send("quit"), 0),
            # The program that drove it is gone.
            ("end of standard input", lambda sim: sim.proc.stdin.close(), 0),
            ("SIGTERM", lambda sim: sim.proc.send_signal(signal.SIGTERM), 0),
            ("SIGINT", lambda sim: sim.proc.send_signal(signal.SIGINT), 0),
            # Killed outright it cannot clean up its files, but its children still die with it.
            ("SIGKILL", lambda sim: sim.proc.kill(), -signal.SIGKILL),
        ]:
            with self.subTest(name):
                sim, children = self.start()
                stop(sim)
                self.assertEqual(sim.proc.wait(15), code, sim.out.dump())
                sim.out.wait_closed(5)
                self.assert_nothing_left(sim, children, clean_exit=code == 0)

    def test_control_socket(self):
        folder = TempFolder()
        self.addCleanup(folder.close)
        path = os.path.join(folder.name, "control")
        sim, children = self.start("--control", path)
        self.assertEqual(os.stat(path).st_mode & 0o777 & ~0o700, 0, "others may give commands")
        with socket.socket(socket.AF_UNIX) as control:
            control.connect(path)
            replies = control.makefile("rb")

            def ask(command):
                control.sendall(command.encode() + b"\n")
                return replies.readline().decode().rstrip("\n")

            self.assertEqual(ask("ring"), "error: ring needs a TARGET when --softphone is not given")
            self.assertTrue(ask("ring 127.0.0.1:1\x01").startswith("error: "))
            self.assertTrue(ask("dial 100").startswith("error: unknown command"))
            self.assertEqual(ask("camera freeze"), "ok")
            sim.out.wait("^camera: freeze$")
            self.assertEqual(ask("quit"), "ok")
            replies.close()
        self.assertEqual(sim.proc.wait(15), 0, sim.out.dump())
        sim.out.wait_closed(5)
        self.assert_nothing_left(sim, children)
        self.assertFalse(os.path.exists(path))


if __name__ == "__main__":
    unittest.main()
