"""Running the door-phone simulator and the SIP peers that stand for the softphone in its tests.

Every process started here is ended by the object that started it, also when a test fails half-way.
"""

import base64
import ctypes
import os
import signal
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

SOURCE_DIR = os.environ.get("QORIN_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", ".."))
SIMULATOR = os.path.join(SOURCE_DIR, "tools", "doorphone-sim", "doorphone-sim")
# Generous: two cores are shared with other tests.
SIGNALLING = 20


_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_test():
    # A test that is killed (a ctest time-out) takes its processes with it.
    _libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def engine_path():
    """Our own SIP engine when the build has it, else None."""
    folder = os.environ.get("QORIN_PROGRAM_DIR")
    path = os.path.join(folder, "bin", "linphonec") if folder else None
    return path if path and os.access(path, os.X_OK) else None


class Lines:
    """Collects a process's output lines as they come; waits for the first that matches a pattern."""

    def __init__(self, stream, name):
        self.name = name
        self.all = []
        self._cond = threading.Condition()
        self._closed = False
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in stream:
            with self._cond:
                self.all.append(raw.decode("utf-8", "replace").rstrip("\r\n"))
                self._cond.notify_all()
        with self._cond:
            self._closed = True
            self._cond.notify_all()

    def mark(self):
        with self._cond:
            return len(self.all)

    def find(self, pattern, start=0):
        with self._cond:
            for line in self.all[start:]:
                m = re.search(pattern, line)
                if m:
                    return m
        return None

    def wait(self, pattern, timeout=SIGNALLING, start=0):
        """The first match at or after line `start`; an AssertionError with the output when none comes."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self.all[start:]:
                    m = re.search(pattern, line)
                    if m:
                        return m
                left = deadline - time.monotonic()
                if left <= 0 or self._closed:
                    raise AssertionError(f"{self.name}: no line matching {pattern!r}; output:\n" + self.dump())
                self._cond.wait(left)

    def wait_closed(self, timeout):
        with self._cond:
            return self._cond.wait_for(lambda: self._closed, timeout)

    def dump(self):
        return "\n".join(self.all[-60:])


def _stop(proc, polite=None, timeout=5):
    """Asks politely, then terminates, then kills; closes the pipes to the process."""
    if proc.poll() is None and polite:
        try:
            polite()
            proc.wait(timeout)
        except (OSError, subprocess.TimeoutExpired):
            pass
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    for stream in (proc.stdin, proc.stdout):
        if stream and not stream.closed:
            try:
                stream.close()
            except OSError:
                pass


class Simulator:
    """tools/doorphone-sim with its printed addresses parsed. TMPDIR is private to see what it leaves."""

    def __init__(self, *arguments, tmpdir=None):
        self.tmpdir = tmpdir
        env = dict(os.environ)
        if tmpdir:
            env["TMPDIR"] = tmpdir
        self.proc = subprocess.Popen([SIMULATOR, *arguments], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, env=env, preexec_fn=_die_with_test)
        self.out = Lines(self.proc.stdout, "doorphone-sim")

    def ready(self):
        self.out.wait(r"^ready$", 30)
        self.sip_port = int(self.out.wait(r"^sip: .* on 127\.0\.0\.1:(\d+) \(UDP\)").group(1))
        m = self.out.find(r"^camera: http://127\.0\.0\.1:(\d+)/video\.mjpg")
        self.http_port = int(m.group(1)) if m else None
        return self

    def send(self, command):
        self.proc.stdin.write((command + "\n").encode())
        self.proc.stdin.flush()

    def descendants(self):
        """(pid, start time) of every process below the simulator."""
        parents = {}
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/stat") as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                except OSError:
                    continue
                parents.setdefault(int(fields[1]), []).append((int(entry), fields[19]))
        found, todo = [], [self.proc.pid]
        while todo:
            for child in parents.get(todo.pop(), []):
                found.append(child)
                todo.append(child[0])
        return found

    def quit(self, timeout=15):
        if self.proc.poll() is None:
            try:
                self.send("quit")
            except OSError:
                pass
        code = self.proc.wait(timeout)
        self.out.wait_closed(5)
        return code

    def close(self):
        _stop(self.proc, self.quit)


def process_name(pid):
    with open(f"/proc/{pid}/comm") as f:
        return f.read().strip()


def still_running(process):
    """Whether (pid, start time) is still a live process (a zombie left to init counts as ended)."""
    pid, started = process
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return False
    return fields[19] == started and fields[0] != "Z"


class Camera:
    """A raw HTTP client: the response as sent, chunked bodies decoded and their framing checked.

    Reads the socket itself, so a read that times out leaves the client usable."""

    def __init__(self, port, path="/video.mjpg", user=None, password=None, authorization=None):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self._buf = b""
        if authorization is None and user is not None:
            authorization = "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()
        request = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: Keep-Alive\r\n"
        if authorization is not None:
            request += f"Authorization: {authorization}\r\n"
        self.sock.sendall((request + "\r\n").encode())
        self.status_line = self._line().decode()
        self.status = int(self.status_line.split()[1])
        self.headers = {}
        while line := self._line().decode():
            name, _, value = line.partition(":")
            self.headers[name.strip().lower()] = value.strip()
        self.chunked = self.headers.get("transfer-encoding", "").lower() == "chunked"
        self._body = b""

    def _recv(self):
        data = self.sock.recv(65536)
        self._buf += data
        return bool(data)

    def _line(self):
        while b"\n" not in self._buf:
            if not self._recv():
                raise EOFError("connection closed")
        line, _, self._buf = self._buf.partition(b"\n")
        return line.rstrip(b"\r")

    def _read(self, n):
        while len(self._buf) < n:
            if not self._recv():
                raise EOFError("connection closed")
        data, self._buf = self._buf[:n], self._buf[n:]
        return data

    def _more(self):
        """Reads more of the body; False at its end."""
        if not self.chunked:
            if not self._buf and not self._recv():
                return False
            self._body += self._buf
            self._buf = b""
            return True
        size_line = self._line()
        assert re.fullmatch(rb"[0-9a-f]+", size_line), f"bad chunk size line {size_line!r}"
        size = int(size_line, 16)
        self._body += self._read(size)
        assert self._read(2) == b"\r\n", "chunk not ended by CR LF"
        return size > 0

    def part(self):
        """(headers, body) of the next multipart part; None when the stream ends."""
        while True:
            end = self._body.find(b"\r\n\r\n")
            if end >= 0:
                head = self._body[:end].decode().split("\r\n")
                headers = {n.strip().lower(): v.strip() for n, _, v in (h.partition(":") for h in head[1:])}
                length = int(headers["content-length"])
                while len(self._body) < end + 4 + length + 2:
                    if not self._more():
                        return None
                body = self._body[end + 4:end + 4 + length]
                assert head[0] == "--" + self.boundary(), f"part starts with {head[0]!r}"
                assert self._body[end + 4 + length:end + 6 + length] == b"\r\n"
                self._body = self._body[end + 6 + length:]
                return headers, body
            if not self._more():
                return None

    def boundary(self):
        return self.headers["content-type"].split("boundary=", 1)[1]

    def body_text(self):
        return self._read(int(self.headers.get("content-length", "0"))).decode()

    def close(self):
        self.sock.close()


class DebianPeer:
    """Debian's linphonec as the softphone, sending DTMF as tones over G.711 like ours."""

    kind = "debian"

    def __init__(self, folder, port):
        self.port = port
        home = os.path.join(folder, "home")
        os.makedirs(os.path.join(home, ".local", "share", "linphone"), exist_ok=True)
        rc = os.path.join(folder, "peerrc")
        with open(rc, "w") as f:
            f.write(f"[sip]\nsip_port={port}\nsip_tcp_port=0\nsip_tls_port=0\nuse_ipv6=0\nipv6_migration_done=1\n"
                    "guess_hostname=0\ncontact=\"Office\" <sip:office@127.0.0.1>\nuse_rfc2833=0\nuse_info=0\n"
                    "[rtp]\naudio_rtp_port=-1\nvideo_rtp_port=-1\n[storage]\nuri=null\n"
                    "[misc]\nadd_missing_audio_codecs=0\n"
                    "[audio_codec_0]\nmime=PCMU\nrate=8000\nchannels=1\nenabled=1\n"
                    "[audio_codec_1]\nmime=PCMA\nrate=8000\nchannels=1\nenabled=1\n")
        env = {k: v for k, v in os.environ.items() if k != "PULSE_SERVER"}
        env["HOME"] = home
        self.proc = subprocess.Popen(["linphonec", "-d", "0", "-c", rc], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                                     preexec_fn=_die_with_test)
        self.out = Lines(self.proc.stdout, "peer linphonec")
        self.send("soundcard use files")
        self.out.wait("Using wav files")

    def send(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def call(self, sim_port):
        self.send(f"call sip:250@127.0.0.1:{sim_port}")

    def incoming(self, start):
        return self.out.wait(r"Receiving new incoming call from (.*), assigned id", start=start).group(1)

    def answer(self):
        self.send("answer")

    def connected(self, start):
        self.out.wait(r"Call \d+ .* connected", start=start)

    def ended(self, start):
        self.out.wait(r"Call \d+ .* (ended|error)", start=start)

    def terminate(self):
        self.send("terminate")

    def close(self):
        _stop(self.proc, lambda: self.send("quit"))


class EnginePeer(DebianPeer):
    """Our own SIP engine as the softphone, configured for in-band DTMF over G.711 as the program does."""

    kind = "engine"

    def __init__(self, folder, port):
        self.port = port
        os.makedirs(folder, exist_ok=True)
        rc = os.path.join(folder, "linphonerc")
        with open(rc, "w") as f:
            f.write(f"[sip]\nsip_port={port}\nsip_tcp_port=-1\nsip_tls_port=-1\nuse_ipv6=0\n"
                    "ipv6_migration_done=1\nguess_hostname=0\nuse_rfc2833=0\nuse_info=0\n"
                    "[rtp]\naudio_rtp_port=-1\nvideo_rtp_port=-1\n"
                    "[audio_codec_0]\nmime=PCMU\nrate=8000\nchannels=1\nenabled=1\n"
                    "[audio_codec_1]\nmime=PCMA\nrate=8000\nchannels=1\nenabled=1\n")
        env = {k: v for k, v in os.environ.items() if k != "PULSE_SERVER"}
        env["HOME"] = folder
        self.proc = subprocess.Popen([engine_path(), "-d", "0", "-c", rc], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                                     preexec_fn=_die_with_test)
        self.out = Lines(self.proc.stdout, "engine")
        self.send("")
        self.out.wait("Ready")

    def send(self, line):
        self.proc.stdin.write((line + "\r\n").encode())
        self.proc.stdin.flush()

    def call(self, sim_port):
        self.send(f"call Qorin_office@127.0.0.1:{sim_port} --audio-only")

    def incoming(self, start):
        return self.out.wait(r"(.*) is contacting you", start=start).group(1)

    def connected(self, start):
        self.out.wait(r"Connected\.", start=start)

    def ended(self, start):
        self.out.wait(r"Call (terminated|ended)", start=start)


def peer_kinds():
    """The softphones to test against: Debian's linphonec always, our engine when it is built."""
    return [DebianPeer] + ([EnginePeer] if engine_path() else [])


class Registrar:
    """kamailio on loopback, with the engine tests' configuration: the door phone's account is 250."""

    DOOR_PASSWORD = "doorpass"
    OFFICE_USER, OFFICE_PASSWORD = "300", "officepass"

    def __init__(self, folder):
        self.port = free_udp_port()
        with open(os.path.join(SOURCE_DIR, "tests", "engine", "fixtures", "kamailio.cfg")) as f:
            cfg = f.read()
        for key, value in {"@PORT@": str(self.port), "@AUTHUSER@": self.OFFICE_USER,
                           "@PASSWORD@": self.OFFICE_PASSWORD, "@DOORUSER@": "250",
                           "@DOORPASSWORD@": self.DOOR_PASSWORD}.items():
            cfg = cfg.replace(key, value)
        # Bindings of a few seconds suit the engine's refresh test; here a refresh that comes late on a busy
        # machine would only lose the softphone's binding before the door phone rings.
        cfg = re.sub(r'(modparam\("registrar", "max_expires", )\d+\)', r"\g<1>3600)", cfg)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "kamailio.cfg")
        with open(path, "w") as f:
            f.write(cfg)
        self.proc = subprocess.Popen(["kamailio", "-DD", "-E", "-f", path, "-P", os.path.join(folder, "pid"),
                                      "-Y", folder, "-w", folder], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, preexec_fn=_die_with_test)
        deadline = time.monotonic() + 10
        while not self._listening():
            assert self.proc.poll() is None and time.monotonic() < deadline, "kamailio did not start"
            time.sleep(0.1)

    def _listening(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            try:
                s.bind(("127.0.0.1", self.port))
                return False
            except OSError:
                return True

    def close(self):
        _stop(self.proc)


class Cleanup:
    """Closes what a test started, in reverse order."""

    def __init__(self):
        self._items = []

    def add(self, item):
        self._items.append(item)
        return item

    def close(self):
        while self._items:
            item = self._items.pop()
            try:
                item.close()
            except Exception as e:  # the others are closed all the same
                print(f"cleanup of {type(item).__name__}: {e}", file=sys.stderr)


class TempFolder:
    def __init__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="doorphone-sim-test-")
        self.name = self._dir.name

    def close(self):
        self._dir.cleanup()


def load_simulator():
    """The simulator's code as a module, for its pure parts."""
    import importlib.util
    from importlib.machinery import SourceFileLoader

    loader = SourceFileLoader("doorphone_sim", SIMULATOR)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("doorphone_sim", loader))
    loader.exec_module(module)
    return module
