"""A ring on a real Wayland desktop never takes the keyboard.

Qorin office runs natively on Wayland (QT_QPA_PLATFORM=wayland) under the Sway compositor (headless, in the test's
own runtime folder) with Sway's bar holding the tray and dunst showing notifications, peer-to-peer with the
door-phone simulator. A Wayland compositor gives a window that it maps the keyboard, so a ring must not bring the
window out of the tray; the notification and the tray icon tell of it. A terminal has the keyboard; the door phone
rings; the user, who has not looked up, types Tab, Space and Return (the keys that would reach and press a button)
and a sentence: they all arrive in the terminal, the compositor's tree shows the terminal focused, and the door
phone hears no relay code and no answer. The same with the window shown (tiled beside the terminal) but without
the keyboard. Then the user turns
to the window on purpose (clicks into it) and Ctrl+1 opens door 1, which shows that typed keys do reach the window
when it has the keyboard. Screenshots go to the sandbox folder.
"""

import os
import re
import sys
import time

from program_harness import (DOOR_ADDRESS, OFFICE_ADDRESS, SKIP, STEP, Cleanup, DoorNetwork, DoorPhone, Program,
                             Sandbox, enter_namespaces, wait_until)
from wayland_harness import Terminal, WaylandDesktop, missing_tools

HTTP_PORT = 8080
APP_ID = "org.qorin.QorinOffice"  # the desktop file name, which Qt gives the compositor
SENTENCE = "see you soon 1 2"


def step(text):
    print(f"-- {text}", flush=True)


def settings_text():
    lines = ["[Application]", "FirstRun=0", "MinimizeOnStart=0", "CurrentLanguageISO=en", "AfterLaunch=0",
             "[Register]", "SIPserverIP=", "SIPserverPort=5060", "NATcase=0", "Doors=1",
             "[Door 1]", "DoorName=Entrance", f"DoorPhoneIP={DOOR_ADDRESS}", f"DoorPhonePort={HTTP_PORT}",
             "DoorPhoneCallNumber=250", "ReleTone1=*1#", "ReleTone2=22", "CloseCall1=0", "CloseCall2=0"]
    return "\n".join(lines) + "\n"


def typing_reaches_no_button(desktop, program, sim, terminal, mark):
    """The user types the keys that would press a button of a focused window: all go to the terminal."""
    before = terminal.typed()
    desktop.key("Tab", "space", "Tab", "space", "Return")
    desktop.type(SENTENCE)
    desktop.key("Return")
    time.sleep(3)  # a door opening or an answer would have been sent by now
    typed = terminal.typed()[len(before):]
    assert typed == b"\t \t \r" + SENTENCE.encode() + b"\r", typed
    state = program.state()
    assert state["call_state"] == 1, state
    assert not any(state["doors_opening"]), state
    assert not state["active"], state
    assert desktop.focused() == Terminal.APP_ID, desktop.windows()
    assert sim.count(r"^relay \d+ opened$") == 0, "a relay opened while the user typed elsewhere"
    assert not sim.out.find(r"^call \d+ connected", mark), "the call was answered while the user typed elsewhere"


def main():
    missing = missing_tools()
    if missing:
        print("SKIP: missing " + ", ".join(missing))
        sys.exit(SKIP)
    things = Cleanup()
    try:
        sandbox = things.add(Sandbox(os.environ.get("QORIN_TEST_NAME", "test_ring_wayland")))
        shots = sandbox.path("screenshots")
        desktop = things.add(WaylandDesktop(sandbox.path("work", "desktop"), sandbox.path("run")))
        network = things.add(DoorNetwork())
        sim = things.add(DoorPhone(network, "--sip-port", "5060", "--http-port", str(HTTP_PORT), "--relay", "1=*1#",
                                   "--relay", "2=22", "--softphone", f"{OFFICE_ADDRESS}:5060", "--video-size",
                                   "320x240", "--fps", "5", "--name", "Entrance"))
        with open(sandbox.path("data", "Qorin_office.ini"), "w") as f:
            f.write(settings_text())
        os.chmod(sandbox.path("data", "Qorin_office.ini"), 0o600)

        step("the program starts on the Wayland desktop and gets ready")
        program = things.add(Program(sandbox, env={
            "QT_QPA_PLATFORM": "wayland", "WAYLAND_DISPLAY": desktop.env["WAYLAND_DISPLAY"],
            "DBUS_SESSION_BUS_ADDRESS": desktop.bus, "DISPLAY": ""}))
        program.wait_state("the ready window", lambda s: s["sip_ready"] and s["progress"] == 100)
        wait_until("the main window on the screen", lambda: desktop.window(APP_ID))
        program.wait_state("a video frame", lambda s: s["camera_key"] != "0")
        desktop.screenshot(os.path.join(shots, "01-ready.png"))

        step("the window goes into the tray; a terminal has the keyboard")
        program.do("click BtnMinimize")
        program.wait_state("the window in the tray", lambda s: s["in_tray"] and not s["visible"])
        wait_until("the window gone from the screen", lambda: not desktop.window(APP_ID), 10)
        terminal = things.add(Terminal(desktop))

        step("the door phone rings while the user types in the terminal")
        mark = sim.out.mark()
        sim.send("ring")
        sim.out.wait(r"^call \d+ ringing$", STEP, mark)
        state = program.wait_state("ringing", lambda s: s["call_state"] == 1 and "Entrance" in s["tray_tooltip"])
        time.sleep(1)
        assert state["in_tray"], state
        assert not desktop.window(APP_ID), "the ring brought the window up, and with it the keyboard"
        typing_reaches_no_button(desktop, program, sim, terminal, mark)
        desktop.screenshot(os.path.join(shots, "02-ring-from-tray.png"))
        # The ring started the camera for the notification's picture; the window still in the tray, it stops.
        streaming = sim.out.wait(r"^camera: (\S+) /\S+ streaming", STEP, mark)
        camera_mark = sim.out.mark()
        sim.send("hangup")
        program.wait_state("no call", lambda s: s["call_state"] == 0)
        sim.out.wait(rf"^camera: {re.escape(streaming.group(1))} /\S+ closed", 10, camera_mark)

        step("the user opens the window from the tray, then goes back to the terminal")
        program.do("trigger TrayShow")
        wait_until("the window on the screen", lambda: desktop.window(APP_ID), 10)
        desktop.focus(Terminal.APP_ID)

        step("the door phone rings with the window shown beside the terminal (Sway tiles), without the keyboard")
        mark = sim.out.mark()
        sim.send("ring")
        sim.out.wait(r"^call \d+ ringing$", STEP, mark)
        program.wait_state("ringing", lambda s: s["call_state"] == 1)
        time.sleep(1)
        typing_reaches_no_button(desktop, program, sim, terminal, mark)
        desktop.screenshot(os.path.join(shots, "03-ring-window-behind.png"))

        step("the user turns to the window on purpose: Ctrl+1 opens door 1")
        desktop.focus(APP_ID)
        program.wait_state("the window active", lambda s: s["active"], 10)
        # The compositor lays the focused window out anew; the door buttons take a click or shortcut only once
        # they have stood still for half a second.
        time.sleep(1)
        desktop.ctrl("1")
        sim.out.wait(r"^relay 1 opened$", STEP, mark)
        program.wait_state("no call", lambda s: s["call_state"] == 0 and not any(s["doors_opening"]), STEP)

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
