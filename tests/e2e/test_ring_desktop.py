"""A ring on a real desktop, as a receptionist typing in another program meets it.

Qorin office runs on an X server with a window manager, a tray and a notification server, peer-to-peer with the
door-phone simulator. Another program has the keyboard focus; the door phone rings; the test types a sentence
with xdotool. The ringing window must come to the front without taking the keyboard: no relay opens at the door
phone, the other program keeps the focus and receives every key. The ring shows the door phone's name in the
window title, a critical desktop notification, the red tray icon. Then the user turns to the window on purpose:
Ctrl+1 opens door 1. History opens above the main window (which stays on top). The tray icon's menu is opened with the mouse; its Settings, and from there the
documentation, which must open above the settings dialog. Screenshots go to the sandbox folder.
"""

import os
import re
import sys
import time

from desktop_harness import Desktop, FocusHolder, missing_tools
from program_harness import (DOOR_ADDRESS, OFFICE_ADDRESS, SKIP, STEP, Cleanup, DoorNetwork, DoorPhone, Program,
                             Sandbox, enter_namespaces, wait_until)

HTTP_PORT = 8080
SENTENCE = "see you soon, 1 2 3 4"


def step(text):
    print(f"-- {text}", flush=True)


def settings_text():
    lines = ["[Application]", "FirstRun=0", "MinimizeOnStart=0", "CurrentLanguageISO=en", "AfterLaunch=0",
             "[Register]", "SIPserverIP=", "SIPserverPort=5060", "NATcase=0", "Doors=1",
             "[Door 1]", "DoorName=Entrance", f"DoorPhoneIP={DOOR_ADDRESS}", f"DoorPhonePort={HTTP_PORT}",
             "DoorPhoneCallNumber=250", "ReleTone1=*1#", "ReleTone2=22", "CloseCall1=0", "CloseCall2=0"]
    return "\n".join(lines) + "\n"


def main():
    missing = missing_tools()
    if missing:
        print("SKIP: missing " + ", ".join(missing))
        sys.exit(SKIP)
    things = Cleanup()
    try:
        sandbox = things.add(Sandbox(os.environ.get("QORIN_TEST_NAME", "test_ring_desktop")))
        shots = sandbox.path("screenshots")
        desktop = things.add(Desktop(sandbox.path("work", "desktop")))
        network = things.add(DoorNetwork())
        sim = things.add(DoorPhone(network, "--sip-port", "5060", "--http-port", str(HTTP_PORT), "--relay", "1=*1#",
                                   "--relay", "2=22", "--softphone", f"{OFFICE_ADDRESS}:5060", "--video-size",
                                   "320x240", "--fps", "5", "--name", "Entrance"))
        with open(sandbox.path("data", "Qorin_office.ini"), "w") as f:
            f.write(settings_text())
        os.chmod(sandbox.path("data", "Qorin_office.ini"), 0o600)

        step("the program starts on the desktop and gets ready")
        program = things.add(Program(sandbox, env={"QT_QPA_PLATFORM": "xcb", "DISPLAY": desktop.display,
                                               "DBUS_SESSION_BUS_ADDRESS": desktop.bus}))
        program.wait_state("the ready window", lambda s: s["sip_ready"] and s["progress"] == 100)
        main_window = wait_until("the main window on the screen", lambda: (w := desktop.windows("Qorin")) and w[0])
        base_title = desktop.title(main_window)
        # The video of the door phone shows, so that the ring has a picture to show.
        program.wait_state("a video frame", lambda s: s["camera_key"] != "0")

        step("another program has the keyboard; the window goes into the tray")
        program.do("click BtnMinimize")
        program.wait_state("the window in the tray", lambda s: s["in_tray"] and not s["visible"])
        holder = things.add(FocusHolder(desktop))
        assert desktop.focused() == holder.window

        step("the door phone rings while the user types")
        mark = sim.out.mark()
        sim.send("ring")
        program.wait_state("ringing in front", lambda s: s["call_state"] == 1 and s["visible"])
        sim.out.wait(r"^call \d+ ringing$", STEP, mark)
        ringing = wait_until("the ringing title", lambda: "Entrance" in desktop.title(main_window) and
                             desktop.title(main_window))
        assert ringing.startswith("Entrance is ringing"), ringing
        desktop.type(SENTENCE)
        desktop.key("Return", "space", "KP_Enter")
        time.sleep(3)  # a door opening would have been sent by now (the door sequence waits 1 s between steps)
        state = program.state()
        assert state["call_state"] == 1, state
        assert not any(state["doors_opening"]), state
        assert sim.count(r"^relay \d+ opened$") == 0, "a relay opened while the user typed elsewhere"
        assert desktop.focused() == holder.window, "the ring took the keyboard focus"
        assert holder.typed() == SENTENCE + "\r \r", repr(holder.typed())
        # In front of the other program, and asking for attention.
        order = desktop.stacking()
        assert order.index(main_window) > order.index(holder.window), order
        assert "_NET_WM_STATE_DEMANDS_ATTENTION" in desktop.net_wm_state(main_window)
        time.sleep(1)  # the notification's picture follows the first frame
        desktop.screenshot(os.path.join(shots, "01-ringing-with-notification.png"))

        step("the user turns to the window on purpose: Ctrl+1 opens door 1")
        desktop.activate(main_window)
        desktop.key("ctrl+1")
        sim.out.wait(r"^relay 1 opened$", STEP, mark)
        assert sim.count(r"^relay 2 opened$") == 0
        program.wait_state("no call", lambda s: s["call_state"] == 0 and not any(s["doors_opening"]), STEP)
        wait_until("the title without the ring", lambda: desktop.title(main_window) == base_title, 10)

        step("History opens above the main window, which stays on top of other programs")
        assert "_NET_WM_STATE_ABOVE" in desktop.net_wm_state(main_window)
        program.do("trigger MHistory")
        history = wait_until("the history window", lambda: (w := desktop.windows("^Visitor history")) and w[0])
        time.sleep(1)
        # Changing "stay on top" gives the main window a new X window.
        main_window = wait_until("the main window", lambda: (w := desktop.windows("^" + re.escape(base_title) + "$"))
                                 and w[0])
        order = desktop.stacking()
        assert order.index(history) > order.index(main_window), order
        desktop.screenshot(os.path.join(shots, "02-history-above-main-window.png"))

        step("the tray icon's menu")
        x, y = wait_until("the tray icon", lambda: desktop.tray_icon("Qorin_office"), 10)
        desktop.click(x, y, 3)
        menu = wait_until("the tray menu", lambda: program.state().get("tray_menu_visible"), 10)
        assert menu
        desktop.screenshot(os.path.join(shots, "03-tray-menu.png"))

        step("the tray menu's Settings; the settings' Documentation opens above them, on the screen")
        desktop.key("Down", "Down", "Return")
        settings = wait_until("the settings dialog", lambda: (w := desktop.windows("^Program settings$")) and w[0])
        program.do("click Button6")
        manuals = wait_until("the documentation", lambda: (w := desktop.windows("^Documentation$")) and w[0])
        time.sleep(1)
        order = desktop.stacking()
        assert order.index(manuals) > order.index(settings), order
        for window in (settings, manuals):
            x, y, width, height = desktop.geometry(window)
            assert x >= 0 and y >= 0 and x + width <= 1920 and y + height <= 1080, (window, x, y, width, height)
        desktop.screenshot(os.path.join(shots, "04-documentation-above-settings.png"))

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
