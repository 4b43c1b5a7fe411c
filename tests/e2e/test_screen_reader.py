"""What a screen reader hears of Qorin office, through AT-SPI on a real desktop.

The program runs on an X server with a private session bus and the accessibility bus, peer-to-peer with the
door-phone simulator. A listener registered as a screen reader registers must hear, unasked and in the interface
language: the ring with the door phone's name, the answer, a door's code sent, a door that could not be opened, the
end of the call, the engine lost and back. The settings, history, diagnostics and About windows must be dialogs,
and every field of the settings must have a name of its own.
"""

import collections
import json
import os
import signal
import subprocess
import sys
import threading

from desktop_harness import Desktop, missing_tools
from program_harness import (DOOR_ADDRESS, ENGINE, OFFICE_ADDRESS, SKIP, STEP, Cleanup, DoorNetwork, DoorPhone,
                             Program, Sandbox, enter_namespaces, processes, wait_until)

HTTP_PORT = 8080
DOOR_NAME = "Front gate"
PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_probe.py")


def probe_python():
    """A Python that has pyatspi (Debian's python3-pyatspi): this one, or the system's when this one is another."""
    for python in (sys.executable, "/usr/bin/python3"):
        if os.path.exists(python) and subprocess.run([python, "-c", "import pyatspi"], stdout=subprocess.DEVNULL,
                                                     stderr=subprocess.DEVNULL).returncode == 0:
            return python
    return None


def step(text):
    print(f"-- {text}", flush=True)


def settings_text():
    lines = ["[Application]", "FirstRun=0", "MinimizeOnStart=0", "CurrentLanguageISO=en", "AfterLaunch=0",
             "[Register]", "SIPserverIP=", "SIPserverPort=5060", "NATcase=0", "Doors=1",
             "[Door 1]", f"DoorName={DOOR_NAME}", f"DoorPhoneIP={DOOR_ADDRESS}", f"DoorPhonePort={HTTP_PORT}",
             "DoorPhoneCallNumber=250", "ReleTone1=*1#", "ReleTone2=22", "CloseCall1=0", "CloseCall2=0"]
    return "\n".join(lines) + "\n"


class Listener:
    """The AT-SPI listener (atspi_probe.py listen) and what it has heard: (event, role, name) in order."""

    def __init__(self, python, env, log_path):
        self.heard = collections.deque()
        self.proc = subprocess.Popen([python, "-B", PROBE, "listen"], env=env, stdout=subprocess.PIPE,
                                     stderr=open(log_path, "wb"), stdin=subprocess.DEVNULL)
        self.ready = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        assert self.ready.wait(STEP), "the AT-SPI listener did not start"

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode(errors="replace").rstrip("\n")
            if line == "listening":
                self.ready.set()
                continue
            parts = line.split("\t")
            if len(parts) == 3:
                self.heard.append(tuple(parts))

    def mark(self):
        return len(self.heard)

    def notices(self, start=0):
        """The texts of the notification objects shown since `start`: what a screen reader says unasked."""
        return [name for event, role, name in list(self.heard)[start:]
                if event.startswith("object:state-changed:showing") and role == "notification"]

    def wait(self, text, start, timeout=STEP):
        return wait_until(f"a screen-reader notice {text!r} (heard: {self.notices(start)})",
                          lambda: any(text in notice for notice in self.notices(start)), timeout)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)


def accessible_tree(python, env):
    out = subprocess.run([python, "-B", PROBE, "tree", "Qorin_office"], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, timeout=120)
    assert out.returncode == 0, out.stdout.decode(errors="replace")
    return [json.loads(line) for line in out.stdout.decode().splitlines() if line.startswith("{")]


def top_windows(nodes):
    return {node["name"]: node["role"] for node in nodes if node["depth"] == 0}


def check_settings_names(nodes):
    """Every field of the settings dialog has a name, and no two fields share one."""
    fields = [node for node in nodes if node["window"] == "Program settings" and
              node["role"] in ("text", "password text", "check box", "radio button", "combo box")]
    assert len(fields) > 20, fields
    unnamed = [node for node in fields if not node["name"].strip()]
    assert not unnamed, f"fields without a name: {unnamed}"
    names = collections.Counter(node["name"] for node in fields)
    shared = {name: count for name, count in names.items() if count > 1}
    assert not shared, f"names shared by several fields: {shared}"
    for relay in range(1, 5):
        assert any(name.startswith(f"Relay {relay}: DTMF code to open") for name in names), (relay, sorted(names))
    print(f"   {len(fields)} fields, each with a name of its own")


def main():
    missing = missing_tools() + [tool for tool in ("/usr/libexec/at-spi-bus-launcher",) if not os.path.exists(tool)]
    python = probe_python()
    if not python:
        missing.append("python3-pyatspi")
    if missing:
        print("SKIP: missing " + ", ".join(missing))
        sys.exit(SKIP)
    things = Cleanup()
    try:
        sandbox = things.add(Sandbox(os.environ.get("QORIN_TEST_NAME", "test_screen_reader")))
        desktop = things.add(Desktop(sandbox.path("work", "desktop")))
        env = dict(desktop.env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1", NO_AT_BRIDGE="0")
        network = things.add(DoorNetwork())
        sim = things.add(DoorPhone(network, "--sip-port", "5060", "--http-port", str(HTTP_PORT), "--relay", "1=*1#",
                                   "--relay", "2=22", "--softphone", f"{OFFICE_ADDRESS}:5060", "--video-size",
                                   "320x240", "--fps", "5", "--name", DOOR_NAME))
        with open(sandbox.path("data", "Qorin_office.ini"), "w") as f:
            f.write(settings_text())
        os.chmod(sandbox.path("data", "Qorin_office.ini"), 0o600)

        step("a screen reader listens; the program starts on the desktop and gets ready")
        listener = things.add(Listener(python, env, sandbox.path("work", "listener.log")))
        program = things.add(Program(sandbox, env={"QT_QPA_PLATFORM": "xcb", "DISPLAY": desktop.display,
                                                   "DBUS_SESSION_BUS_ADDRESS": desktop.bus,
                                                   "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}))
        program.wait_state("the ready window", lambda s: s["sip_ready"] and s["progress"] == 100)

        step("the door phone rings: the reader says who")
        mark = listener.mark()
        sim_mark = sim.out.mark()
        sim.send("ring")
        program.wait_state("ringing", lambda s: s["call_state"] == 1)
        listener.wait(f"{DOOR_NAME} is ringing", mark)

        step("answered; door 1 opened; the door phone hangs up")
        program.do("click BtnCall")
        listener.wait("Call answered", mark)
        program.do("click BtnDoor1")
        sim.out.wait(r"^relay 1 opened$", STEP, sim_mark)
        listener.wait("Door 1: code sent", mark)
        sim.send("hangup")
        listener.wait("Call ended", mark)
        program.wait_state("no call", lambda s: s["call_state"] == 0 and not any(s["doors_opening"]))

        step("a door opened with no call: the door phone hangs up before the code goes out")
        mark = listener.mark()
        sim_mark = sim.out.mark()
        # The click returns once the door's commands are sent, a second apart: the door phone hangs up meanwhile.
        clicking = threading.Thread(target=program.do, args=("click BtnDoor2",))
        clicking.start()
        sim.out.wait(r"^call \d+ incoming from ", STEP, sim_mark)
        sim.send("hangup")
        clicking.join(STEP)
        listener.wait("Opening door 2...", mark)
        listener.wait("Door 2 not opened: ", mark)
        assert sim.count(r"^relay 2 opened$") == 0
        program.wait_state("no call", lambda s: s["call_state"] == 0 and not any(s["doors_opening"]))

        step("the engine is killed: lost, and back")
        engines = [pid for pid, (_, _, exe) in processes().items() if exe == ENGINE and program.owns(pid)]
        assert engines, "no engine runs"
        for pid in engines:
            os.kill(pid, signal.SIGKILL)
        listener.wait("The SIP engine stopped unexpectedly", mark)
        listener.wait("The SIP engine is running again", mark)
        heard = listener.notices(mark)
        print(f"   heard: {heard}")

        step("the windows are dialogs; the settings' fields have names of their own")
        for action, title in (("Settings", "Program settings"), ("MHistory", "Visitor history"),
                              ("Diagnostics", "Diagnostics"), ("About", "About")):
            program.do(f"trigger {action}")
            nodes = wait_until(f"the window {title!r} in the accessible tree",
                               lambda: (n := accessible_tree(python, env)) and any(
                                   name.startswith(title) for name in top_windows(n)) and n, STEP)
            roles = {name: role for name, role in top_windows(nodes).items() if name.startswith(title)}
            assert set(roles.values()) == {"dialog"}, (title, top_windows(nodes))
            if action == "Settings":
                check_settings_names(nodes)
                program.do("click Button2")
        print(f"   windows: {top_windows(accessible_tree(python, env))}")

        program.terminate()
        program.wait_ended()
    finally:
        things.close()


if __name__ == "__main__":
    enter_namespaces()
    main()
    print("PASS")
