"""The main window is entirely on the screen at its start on a real X desktop (Xvfb 1920x1080 and openbox), with the
size and place that the last run saved at another screen scale.

The window manager frames a window only some time after it is shown (openbox moves it down by its title bar); a
window fitted to the screen without its title bar ended below the screen at 200 %, its tabs and half of its
buttons out of reach. Each case starts the program with a saved size and place and reads the frame's place on the
screen from the X server.
"""

import os
import sys
import time

from desktop_harness import Desktop, missing_tools
from program_harness import SKIP, Cleanup, Program, Sandbox, enter_namespaces, wait_until

SCREEN = (1920, 1080)
# (what, Qt's scale factor, saved Height, Width, Top, Left)
CASES = [
    ("100 % run's window at 200 %", "2", 676, 658, 25, 25),
    ("200 % run's window at 200 %", "2", 1352, 1316, 25, 25),
    ("window taller than the screen at 100 %", "1", 1400, 1360, 300, 300),
    ("window below the screen's bottom at 100 %", "1", 676, 658, 900, 200),
]


def settings_text(height, width, top, left):
    return (f"[Application]\nFirstRun=0\nMinimizeOnStart=0\nCurrentLanguageISO=en\nAfterLaunch=0\n"
            f"Height={height}\nWidth={width}\nTop={top}\nLeft={left}\n"
            "[Register]\nSIPserverIP=\nDoors=1\n[Door 1]\nDoorName=Entrance\nDoorPhoneIP=\n")


def outer_on_screen(desktop, window):
    """(left, top, right, bottom) of the window with its frame as the X server has it: the frame's top left
    corner, the window's own bottom right one."""
    out = desktop.run("xwininfo", "-id", str(window), "-frame")
    values = {}
    for line in out.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    x, y, width, height = desktop.geometry(window)
    return int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]), x + width, y + height


def main():
    missing = missing_tools()
    if missing:
        print("SKIP: missing " + ", ".join(missing))
        sys.exit(SKIP)
    failures = []
    top_folder = Sandbox(os.environ.get("QORIN_TEST_NAME", "test_window_on_screen"))
    for n, (what, scale, height, width, top, left) in enumerate(CASES, 1):
        things = Cleanup()
        try:
            sandbox = things.add(Sandbox("", root=top_folder.path(f"case{n}")))
            desktop = things.add(Desktop(sandbox.path("work", "desktop"), *SCREEN))
            path = sandbox.path("data", "Qorin_office.ini")
            with open(path, "w") as f:
                f.write(settings_text(height, width, top, left))
            os.chmod(path, 0o600)
            program = things.add(Program(sandbox, env={"QT_QPA_PLATFORM": "xcb", "DISPLAY": desktop.display,
                                                   "DBUS_SESSION_BUS_ADDRESS": desktop.bus,
                                                   "QT_SCALE_FACTOR": scale}))
            program.wait_state("the window shown", lambda s: s["visible"])
            window = wait_until("the main window on the screen", lambda: (w := desktop.windows("Qorin")) and w[0])
            # Once the window manager has framed it (its title bar above the window), and the program had its say.
            wait_until("the window framed", lambda: desktop.geometry(window)[1] > outer_on_screen(desktop, window)[1])
            time.sleep(1)
            left_, top_, right, bottom = outer_on_screen(desktop, window)
            desktop.screenshot(top_folder.path("screenshots", f"case{n}.png"))
            inside = left_ >= 0 and top_ >= 0 and right <= SCREEN[0] and bottom <= SCREEN[1]
            print(f"{what}: from {left_},{top_} to {right},{bottom}{'' if inside else ' OFF THE SCREEN'}")
            if not inside:
                failures.append(what)
        finally:
            things.close()
    if failures:
        print("FAIL: " + "; ".join(failures))
        sys.exit(1)
    print("PASS")


if __name__ == "__main__":
    enter_namespaces()
    main()
