"""Running the whole program against real peers: Qorin_office with its own engine, the door-phone simulator and,
in SIP-server mode, kamailio.

Everything runs in private namespaces (user, network, process): the program gets the standard SIP port 5060 on
its own network, the door phone sits on a second network behind a virtual cable as a real one would, and when
the test ends, however it ends, the kernel ends every process it started. The test drives the program through
its test hook (QORIN_TEST_HOOK) and reads what the window shows from it. QORIN_E2E_WRAP puts a command in
front of the program, e.g. "gdb -batch -ex run -ex bt --args" to see where it crashes.
"""

import contextlib
import json
import os
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import time

from doorphone_sim_harness import SIMULATOR, SOURCE_DIR, Cleanup, Lines, _stop

PROGRAM_DIR = os.environ.get("QORIN_PROGRAM_DIR") or os.path.join(SOURCE_DIR, "build")
PROGRAM = os.path.join(PROGRAM_DIR, "Qorin_office")
ENGINE = os.path.join(PROGRAM_DIR, "bin", "linphonec")

# The office PC and the door phone, each on its own network namespace, joined by a virtual cable.
OFFICE_ADDRESS = "10.77.0.1"
DOOR_ADDRESS = "10.77.0.2"
SKIP = 77
# Generous: two cores are shared with other tests, and the program's start-up chain alone takes 6 s.
STEP = 60


def in_namespaces():
    return os.environ.get("QORIN_E2E_NAMESPACES") == "1"


def enter_namespaces():
    """Runs this script again as the first process of fresh user, network, mount and process namespaces.

    Exits with the script's own exit code; exits with SKIP when this machine does not allow namespaces."""
    if in_namespaces():
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    unshare = ["unshare", "--user", "--map-root-user", "--net", "--pid", "--fork", "--mount-proc", "--kill-child"]
    probe = subprocess.run(unshare + ["true"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if probe.returncode != 0 or not shutil.which("ip"):
        print("SKIP: private namespaces are not allowed here (" + probe.stderr.decode().strip() + ")")
        sys.exit(SKIP)
    env = dict(os.environ, QORIN_E2E_NAMESPACES="1")
    sys.exit(subprocess.run(unshare + [sys.executable, "-B", *sys.argv], env=env).returncode)


def wait_until(what, check, timeout=STEP, interval=0.2):
    """Polls `check` until it returns a true value, which is returned; fails with `what` after `timeout` s."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def stop_processes(procs, logs=()):
    """Ends the processes a harness started, the last started first (terminate, then kill after 10 s), and
    closes their log files."""
    for proc in reversed(procs):
        if proc.poll() is None:
            proc.terminate()
    for proc in reversed(procs):
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(10)
    for log in logs:
        log.close()


def processes():
    """{pid: (name, parent pid, executable)} of every live process visible here (zombies left out)."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                head, tail = f.read().rsplit(")", 1)
            fields = tail.split()
            if fields[0] == "Z":
                continue
            try:
                exe = os.readlink(f"/proc/{entry}/exe")
            except OSError:
                exe = ""
            found[int(entry)] = (head.split("(", 1)[1], int(fields[1]), exe)
        except OSError:
            continue
    return found


def reap():
    """Collects ended processes that were handed to us (we are the first process of our namespace)."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def history_rows(sandbox, columns, where="1"):
    """`columns` of the visitor history's entries that match `where`, oldest first, as tuples; none while the
    program has not written its history file yet."""
    path = sandbox.path("data", "history.sqlite")
    if not os.path.exists(path):
        return []
    with contextlib.closing(sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=5)) as db:
        try:
            return [tuple(row) for row in
                    db.execute(f"SELECT {columns} FROM entries WHERE {where} ORDER BY started_utc, id")]
        except sqlite3.OperationalError:
            return []


class Sandbox:
    """The test's folder under the build tree: the program's data and per-user folders, screenshots, logs."""

    def __init__(self, name, root=None):
        self.root = root or os.environ.get("QORIN_TEST_SANDBOX") or os.path.join(PROGRAM_DIR, "test-sandbox", name)
        shutil.rmtree(self.root, ignore_errors=True)
        for sub in ("data", "config", "share", "run", "home", "screenshots", "work"):
            os.makedirs(self.path(sub), mode=0o700)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def close(self):
        pass


class DoorNetwork:
    """The virtual cable: OFFICE_ADDRESS here, DOOR_ADDRESS in the door phone's own network namespace."""

    def __init__(self):
        subprocess.run(["ip", "link", "add", "office0", "type", "veth", "peer", "name", "door0"], check=True)
        subprocess.run(["ip", "addr", "add", OFFICE_ADDRESS + "/24", "dev", "office0"], check=True)
        subprocess.run(["ip", "link", "set", "office0", "up"], check=True)
        # Each end has a default route across the cable, as a device on a real network has a gateway:
        # liblinphone puts the address of the default route into the SDP, and with no route at all it
        # advertises 127.0.0.1, so the other side's audio (and the relay codes in it) goes nowhere.
        subprocess.run(["ip", "route", "add", "default", "via", DOOR_ADDRESS, "dev", "office0"], check=True)

    def run_behind(self, command, **popen):
        """Starts `command` in a new network namespace that holds the door end of the cable."""
        script = ('while ! ip link show door0 >/dev/null 2>&1; do sleep 0.05; done; '
                  f'ip link set lo up && ip addr add {DOOR_ADDRESS}/24 dev door0 && ip link set door0 up && '
                  f'ip route add default via {OFFICE_ADDRESS} dev door0 && exec "$@"')
        proc = subprocess.Popen(["unshare", "--net", "--", "sh", "-c", script, "sh", *command], **popen)
        own = os.readlink("/proc/self/ns/net")
        wait_until("the door phone's network namespace",
                   lambda: proc.poll() is not None or os.readlink(f"/proc/{proc.pid}/ns/net") != own, 10, 0.02)
        subprocess.run(["ip", "link", "set", "door0", "netns", str(proc.pid)], check=True)
        self.behind = proc
        return proc

    def run_beside(self, command, **popen):
        """Starts `command` behind the cable too, beside the first one (a second device at the door's address)."""
        return subprocess.Popen(["nsenter", f"--net=/proc/{self.behind.pid}/ns/net", "--", *command], **popen)

    def close(self):
        subprocess.run(["ip", "link", "del", "office0"], stderr=subprocess.DEVNULL)


class OfficeLan:
    """An office network: a bridge with OFFICE_ADDRESS here (where the registrar listens), and a network namespace
    of its own for each machine on it (the door phone, each desk), joined to the bridge by a virtual cable."""

    def __init__(self):
        subprocess.run(["ip", "link", "add", "lan0", "type", "bridge"], check=True)
        subprocess.run(["ip", "addr", "add", OFFICE_ADDRESS + "/24", "dev", "lan0"], check=True)
        subprocess.run(["ip", "link", "set", "lan0", "up"], check=True)
        self.cables = []

    def run_on(self, name, address, command, own_processes=False, **popen):
        """Starts `command` on a machine of its own at `address`. `own_processes`: the machine sees only its own
        processes too (a program that ends leftover processes by name must not see the other machines')."""
        host_end, machine_end = name + "h", name + "m"
        subprocess.run(["ip", "link", "add", host_end, "type", "veth", "peer", "name", machine_end], check=True)
        subprocess.run(["ip", "link", "set", host_end, "master", "lan0", "up"], check=True)
        self.cables.append(host_end)
        # A default route, as on a real network: liblinphone advertises the address of the default route.
        script = (f'while ! ip link show {machine_end} >/dev/null 2>&1; do sleep 0.05; done; '
                  f'ip link set lo up && ip addr add {address}/24 dev {machine_end} && ip link set {machine_end} up && '
                  f'ip route add default via {OFFICE_ADDRESS} dev {machine_end} && exec "$@"')
        unshare = ["unshare", "--net"] + (["--pid", "--fork", "--mount-proc", "--kill-child"] if own_processes else [])
        proc = subprocess.Popen(unshare + ["--", "sh", "-c", script, "sh", *command], **popen)
        own = os.readlink("/proc/self/ns/net")
        wait_until(f"the network namespace of {name}",
                   lambda: proc.poll() is not None or os.readlink(f"/proc/{proc.pid}/ns/net") != own, 10, 0.02)
        subprocess.run(["ip", "link", "set", machine_end, "netns", str(proc.pid)], check=True)
        return proc

    def close(self):
        for cable in self.cables:
            subprocess.run(["ip", "link", "del", cable], stderr=subprocess.DEVNULL)
        subprocess.run(["ip", "link", "del", "lan0"], stderr=subprocess.DEVNULL)


class DoorPhone:
    """The door-phone simulator behind the cable (DoorNetwork) or on the office network (OfficeLan); its output
    lines in `out`."""

    def __init__(self, network, *arguments, address=DOOR_ADDRESS, machine="door"):
        """`address`, `machine`: a second door phone on an office network needs an address and a name of its own."""
        command = [SIMULATOR, "--host", address, *arguments]
        pipes = dict(stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if isinstance(network, OfficeLan):
            self.proc = network.run_on(machine, address, command, **pipes)
        else:
            self.proc = network.run_behind(command, **pipes)
        self.out = Lines(self.proc.stdout, "doorphone-sim")
        self.out.wait(r"^ready$", STEP)

    def send(self, command):
        self.proc.stdin.write((command + "\n").encode())
        self.proc.stdin.flush()

    def count(self, pattern):
        import re
        return sum(1 for line in list(self.out.all) if re.search(pattern, line))

    def quit(self):
        if self.proc.poll() is None:
            self.send("quit")
        return self.proc.wait(20)

    def close(self):
        _stop(self.proc, self.quit)


class Registrar:
    """kamailio on the office network at the standard port, with the engine tests' configuration."""

    DOOR_USER, DOOR_PASSWORD = "250", "doorpass"
    OFFICE_USER, OFFICE_PASSWORD = "300", "officepass"

    def config_text(self):
        with open(os.path.join(SOURCE_DIR, "tests", "engine", "fixtures", "kamailio.cfg")) as f:
            cfg = f.read()
        cfg = cfg.replace("listen=udp:127.0.0.1:", f"listen=udp:{OFFICE_ADDRESS}:")
        for key, value in {"@PORT@": "5060", "@AUTHUSER@": self.OFFICE_USER, "@PASSWORD@": self.OFFICE_PASSWORD,
                           "@DOORUSER@": self.DOOR_USER, "@DOORPASSWORD@": self.DOOR_PASSWORD}.items():
            cfg = cfg.replace(key, value)
        return cfg

    def __init__(self, folder):
        cfg = self.config_text()
        # Every accepted REGISTER goes into kamailio's log, so that a test can see a binding removed.
        assert cfg.count('save("location");') == 1
        cfg = cfg.replace('save("location");', 'xlog("L_NOTICE", "registrar: REGISTER $au contact $ct expires '
                          '$hdr(Expires)\\n");\n        save("location");')
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "kamailio.cfg")
        with open(path, "w") as f:
            f.write(cfg)
        self.proc = subprocess.Popen(["kamailio", "-DD", "-E", "-f", path, "-P", os.path.join(folder, "pid"),
                                      "-Y", folder, "-w", folder], stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(folder, "kamailio.log"), "wb"))
        wait_until("kamailio listening", lambda: self.proc.poll() is not None or self._listening(), 20, 0.1)
        assert self.proc.poll() is None, "kamailio did not start"

    def log(self):
        with open(os.path.join(self.folder, "kamailio.log"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def removed(self, user):
        """Whether `user` has taken its binding back (a REGISTER with expiry 0)."""
        pattern = rf"registrar: REGISTER {re.escape(user)} contact .*(expires=0\b|expires 0\b)"
        return any(re.search(pattern, line) for line in self.log().splitlines())

    def _listening(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            try:
                s.bind((OFFICE_ADDRESS, 5060))
                return False
            except OSError:
                return True

    def close(self):
        _stop(self.proc)


class Program:
    """Qorin_office in the sandbox's folders, driven through its test hook. Follows the program across restarts."""

    def __init__(self, sandbox, launch=None, env=None):
        """launch(command, **popen) starts the program elsewhere (e.g. OfficeLan.run_on); default: here. `env`
        replaces variables of the program's environment (a real display instead of none, say)."""
        self.sandbox = sandbox
        self.hook = sandbox.path("run", "test-hook")
        self.log_path = sandbox.path("data", "Qorin_office.log")
        self.env = dict(os.environ, QT_QPA_PLATFORM="offscreen", QORIN_TEST_HOOK=self.hook,
                        QORIN_OFFICE_DATA_DIR=sandbox.path("data"), XDG_CONFIG_HOME=sandbox.path("config"),
                        XDG_DATA_HOME=sandbox.path("share"), XDG_RUNTIME_DIR=sandbox.path("run"),
                        HOME=sandbox.path("home"))
        self.env.pop("PULSE_SERVER", None)
        self.env.update(env or {})
        self.output = open(sandbox.path("work", "program-output.txt"), "ab")
        launch = launch or subprocess.Popen
        self.proc = launch(os.environ.get("QORIN_E2E_WRAP", "").split() + [PROGRAM], env=self.env,
                           stdin=subprocess.DEVNULL, stdout=self.output, stderr=subprocess.STDOUT)
        self.pid = self.proc.pid
        self.state()  # waits for the hook

    def command(self, line, timeout=STEP):
        """Sends one hook command; waits for the hook to be there. Returns the answer line."""

        def attempt():
            try:
                with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                    s.settimeout(30)
                    s.connect(self.hook)
                    s.sendall((line + "\n").encode())
                    answer = b""
                    while not answer.endswith(b"\n"):
                        chunk = s.recv(65536)
                        if not chunk:
                            return None
                        answer += chunk
                    return answer.decode().rstrip("\n")
            except (ConnectionRefusedError, FileNotFoundError):
                reap()
                return None

        try:
            return wait_until(f"the test hook to answer {line!r}", attempt, timeout)
        except AssertionError as e:
            raise AssertionError(f"{e}\n{self.threads()}") from None

    def threads(self):
        """Where each thread of a running program is (gdb), for a program that stopped answering; also kept
        in the sandbox's work folder."""
        if self.proc.poll() is not None or not shutil.which("gdb"):
            return ""
        trace = subprocess.run(["gdb", "-p", str(self.pid), "-batch", "-ex", "thread apply all bt 30"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120).stdout.decode(
                                   errors="replace")
        with open(self.sandbox.path("work", "threads-when-stuck.txt"), "w") as f:
            f.write(trace)
        return "threads of the program:\n" + trace[-6000:]

    def do(self, line):
        answer = self.command(line)
        assert answer == "ok", f"{line!r}: {answer}"

    def state(self):
        return json.loads(self.command("state"))

    def wait_state(self, what, check, timeout=STEP):
        """The first state for which `check` holds; the last state seen is in the message of a time-out."""
        last = {}

        def probe():
            last.update(self.state())
            return dict(last) if check(last) else None

        try:
            return wait_until(what, probe, timeout)
        except AssertionError as e:
            raise AssertionError(f"{e}; last state: {json.dumps(last)}\nlog:\n{self.log_tail()}") from None

    def screenshot(self, name, window=""):
        path = self.sandbox.path("screenshots", name + ".png")
        self.do(f"screenshot {path} {window}".rstrip())
        return path

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def log_tail(self, lines=40):
        return "\n".join(self.log().splitlines()[-lines:])

    def wait_log(self, text, timeout=STEP, start=0):
        """Waits for a log line containing `text` after character `start` of the log."""
        return wait_until(f"log line {text!r}", lambda: text in self.log()[start:], timeout)

    def follow_restart(self):
        """Waits for the instance that the current one started on its way out; returns its pid."""
        old = self.pid
        wait_until("the old instance to end", lambda: self.proc.poll() is not None if self.proc else not alive(old))
        self.proc = None
        try:
            state = wait_until("a new instance", lambda: (s := self.state()) and s["pid"] != old and s)
        except AssertionError as e:
            raise AssertionError(f"{e}; processes: {processes()}\nlog:\n{self.log_tail()}") from None
        self.pid = state["pid"]
        return self.pid

    def terminate(self):
        os.kill(self.pid, signal.SIGTERM)

    def wait_ended(self, timeout=STEP):
        if self.proc:
            return self.proc.wait(timeout)
        wait_until("the program to end", lambda: (reap() or True) and not alive(self.pid), timeout)
        return None

    def owns(self, pid):
        """Whether process `pid` is this program or was started by it (its engine): it carries this program's test
        hook in its environment. Another test's program and engine may be visible here too."""
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                return f"QORIN_TEST_HOOK={self.hook}".encode() in f.read().split(b"\0")
        except OSError:
            return False

    def close(self):
        for pid, (name, _, exe) in processes().items():
            if (name == "Qorin_office" or exe == ENGINE) and self.owns(pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        if self.proc:
            self.proc.wait(10)
        reap()
        self.output.close()


def alive(pid):
    return pid in processes()


