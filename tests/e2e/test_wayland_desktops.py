"""Qorin office on Wayland desktops as Debian's users meet them: like GNOME (no tray) and like KDE Plasma (a tray).

The program runs natively on Wayland (QT_QPA_PLATFORM=wayland) peer-to-peer with the door-phone simulator and its
MJPEG camera, in one of these (the first argument):
  weston-notray: weston's desktop shell, headless, no tray, the test's own notification server (GNOME-like: the
                 compositor really minimises, and nothing but the program can bring the window back);
  sway-notray:   Sway without a tray in its bar, dunst (GNOME-like);
  sway-tray:     Sway with its bar's tray, dunst (KDE-like).
The second argument is the interface language.

The window shows video; the minimise button minimises it to the task bar where there is no tray (into the tray where
there is one), and the program counts it hidden: the camera stops, and it stays so after the compositor's answer.
The door phone rings: the window stays where it is (a ring never takes the keyboard) and a notification that does
not expire says who rings; clicking it (its default action, over D-Bus) brings the window up with its video. Nobody
answers: the window goes back, and a notification of the missed ring stays, with the count in the window title,
until the history is opened from it. Screenshots go to the sandbox folder and their paths are printed.
"""

import os
import re
import sys
import time

from program_harness import (DOOR_ADDRESS, OFFICE_ADDRESS, SKIP, STEP, Cleanup, DoorNetwork, DoorPhone, Program,
                             Sandbox, enter_namespaces, wait_until)
from wayland_harness import Terminal, WaylandDesktop, WestonDesktop, missing_tools

HTTP_PORT = 8080
APP_ID = "org.qorin.QorinOffice"
DESKTOPS = ("weston-notray", "sway-notray", "sway-tray")
# The lexicon's texts the test looks for, by language: the ring's body, "Missed ring: %1, %2", "Missed rings: %1".
TEXTS = {
    "en": ("is ringing", "Missed ring: Entrance, ", "Missed rings: 1"),
    "de": ("klingelt", "Verpasster Anruf: Entrance, ", "Verpasste Anrufe: 1"),
}
SHOTS = []


def step(text):
    print(f"-- {text}", flush=True)


def settings_text(language):
    lines = ["[Application]", "FirstRun=0", "MinimizeOnStart=0", f"CurrentLanguageISO={language}", "AfterLaunch=0",
             "[Register]", "SIPserverIP=", "SIPserverPort=5060", "NATcase=0", "Doors=1",
             "[Door 1]", "DoorName=Entrance", f"DoorPhoneIP={DOOR_ADDRESS}", f"DoorPhonePort={HTTP_PORT}",
             "DoorPhoneCallNumber=250", "ReleTone1=*1#", "ReleTone2=22", "CloseCall1=0", "CloseCall2=0"]
    return "\n".join(lines) + "\n"


def shot(desktop, folder, name):
    path = desktop.screenshot(os.path.join(folder, name))
    SHOTS.append(path)
    return path


def camera_streams(program, seconds=2):
    """True when the window shows new camera pictures."""
    before = int(program.state()["camera_key"])
    time.sleep(seconds)
    return int(program.state()["camera_key"]) > before


def latest(desktop, pattern):
    """The newest notification of the test's server whose summary matches `pattern`, still up; or None."""
    found = [n for n in desktop.shown_notifications() if re.search(pattern, n.get("summary", ""))]
    return found[-1] if found else None


def main():
    kind = sys.argv[1] if len(sys.argv) > 1 else "sway-notray"
    language = sys.argv[2] if len(sys.argv) > 2 else "en"
    assert kind in DESKTOPS and language in TEXTS, sys.argv
    weston = kind.startswith("weston")
    tray = kind.endswith("-tray")
    missing = missing_tools(weston)
    if missing:
        print("SKIP: missing " + ", ".join(missing))
        sys.exit(SKIP)
    ringing_text, missed_text, count_text = TEXTS[language]
    things = Cleanup()
    try:
        sandbox = things.add(Sandbox(os.environ.get("QORIN_TEST_NAME", f"test_wayland_{kind}_{language}")))
        shots = sandbox.path("screenshots")
        if weston:
            desktop = things.add(WestonDesktop(sandbox.path("work", "desktop"), sandbox.path("run")))
        else:
            desktop = things.add(WaylandDesktop(sandbox.path("work", "desktop"), sandbox.path("run"), tray=tray))
        network = things.add(DoorNetwork())
        sim = things.add(DoorPhone(network, "--sip-port", "5060", "--http-port", str(HTTP_PORT), "--relay", "1=*1#",
                                   "--relay", "2=22", "--softphone", f"{OFFICE_ADDRESS}:5060", "--video-size",
                                   "320x240", "--fps", "5", "--name", "Entrance"))
        with open(sandbox.path("data", "Qorin_office.ini"), "w") as f:
            f.write(settings_text(language))
        os.chmod(sandbox.path("data", "Qorin_office.ini"), 0o600)

        step(f"the program starts on {kind} ({language}) and shows the door phone's video")
        mark = sim.out.mark()
        program = things.add(Program(sandbox, env={
            "QT_QPA_PLATFORM": "wayland", "WAYLAND_DISPLAY": desktop.env["WAYLAND_DISPLAY"],
            "DBUS_SESSION_BUS_ADDRESS": desktop.bus, "DISPLAY": ""}))
        program.wait_state("the ready window", lambda s: s["sip_ready"] and s["progress"] == 100)
        if not weston:
            wait_until("the main window on the screen", lambda: desktop.window(APP_ID))
        program.wait_state("a video frame", lambda s: s["camera_key"] != "0")
        assert camera_streams(program)
        time.sleep(1)
        shot(desktop, shots, "01-ready.png")

        step("the minimise button: into the tray, or to the task bar where there is none; counted hidden")
        streaming = sim.out.wait(r"^camera: (\S+) /\S+ streaming", STEP, mark)
        camera_mark = sim.out.mark()
        program.do("click BtnMinimize")
        program.wait_state("the window out of sight", lambda s: s["in_tray"])
        sim.out.wait(rf"^camera: {re.escape(streaming.group(1))} /\S+ closed", 10, camera_mark)
        # The compositor's answer to the minimise (which clears Qt's minimised state on Wayland) changes nothing.
        time.sleep(2)
        state = program.state()
        assert state["in_tray"], state
        assert state["visible"] == (not tray), state
        assert not camera_streams(program), "the camera streams for a window nobody sees"
        if tray:
            wait_until("the window gone from the screen", lambda: not desktop.window(APP_ID), 10)
        if not weston:
            # Sway keeps a minimised window on the screen (it has nowhere to put it); the user works elsewhere.
            things.add(Terminal(desktop))
        shot(desktop, shots, "02-minimised.png")

        step("the door phone rings: the window stays where it is, a notification that stays says who rings")
        mark = sim.out.mark()
        sim.send("ring")
        sim.out.wait(r"^call \d+ ringing$", STEP, mark)
        program.wait_state("ringing", lambda s: s["call_state"] == 1)
        wait_until("the ring's notification", lambda: desktop.shown_notifications(), 10)
        time.sleep(6)  # longer than a server's usual time for a notification
        state = program.state()
        assert state["in_tray"] and not state["active"], state
        assert ringing_text in state["title"], state
        assert desktop.shown_notifications(), "the ring's notification went while the door phone rings"
        ring_id = 0
        if weston:
            shown = latest(desktop, "^Entrance$")
            assert shown, desktop.notifications()
            assert shown["hints"]["urgency"] == 2 and shown["hints"]["resident"] and shown["timeout"] == 0, shown
            assert ringing_text in shown["body"] and "default" in shown["actions"], shown
            ring_id = shown["notify"]
        shot(desktop, shots, "03-ringing-notification.png")

        step("the user clicks the notification: the window comes up with its video")
        desktop.click_notification(ring_id, "test-token")
        program.wait_state("the window shown", lambda s: s["visible"] and not s["in_tray"], 10)
        if not weston:
            wait_until("the window on the screen", lambda: (w := desktop.window(APP_ID)) and w["visible"], 10)
        assert camera_streams(program), "no video in the window brought up"
        assert program.state()["call_state"] == 1
        time.sleep(1)
        shot(desktop, shots, "04-shown-from-notification.png")

        step("nobody answers: the window goes back, a notification of the missed ring stays")
        sim.send("hangup")
        program.wait_state("no call", lambda s: s["call_state"] == 0)
        program.wait_state("the window out of sight again", lambda s: s["in_tray"], 10)
        state = program.wait_state("the missed ring in the title", lambda s: count_text in s["title"], 10)
        if weston:
            missed = wait_until("the missed ring's notification", lambda: latest(desktop, "^" + missed_text), 10)
            assert missed["hints"]["resident"] and missed["timeout"] == 0, missed
            wait_until("the count in it", lambda: count_text in latest(desktop, "^" + missed_text)["body"], 10)
            assert not latest(desktop, "^Entrance$"), "the ring's notification stayed after the ring"
        else:
            wait_until("the missed ring's notification", lambda: len(desktop.shown_notifications()) == 1, 10)
        time.sleep(6)
        assert desktop.shown_notifications(), "the missed ring's notification went"
        shot(desktop, shots, "05-missed-ring.png")

        step("the user clicks it: the history opens, and the notice and the count go")
        desktop.click_notification(latest(desktop, "^" + missed_text)["notify"] if weston else 0, "test-token-2")
        program.wait_state("the history window", lambda s: any(w["name"] == "THistoryWindow" for w in s["windows"]),
                           10)
        wait_until("the notice withdrawn", lambda: not desktop.shown_notifications(), 10)
        program.wait_state("no count in the title", lambda s: count_text not in s["title"], 10)
        time.sleep(1)
        shot(desktop, shots, "06-history.png")

        step("closing")
        program.terminate()
        program.wait_ended()
    finally:
        things.close()
        for path in SHOTS:
            print(f"screenshot: {path}")


if __name__ == "__main__":
    enter_namespaces()
    main()
    print("PASS")
