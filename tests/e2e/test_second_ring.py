"""A second door phone rings while the receptionist talks to the first, on a real desktop (X server, window manager,
tray, notification server), peer-to-peer with two door-phone simulators on an office network.

The front gate rings and is answered; the back door rings. The window must stay with the front gate (its tab, its
buttons, its call) and mark the back door's tab; lock 1 must open the front gate's relay and not the back door's,
although both use the same code; the front gate's call ends cleanly after the code; the back door then takes the
window as an ordinary ring; it gives up unanswered. The visitor history says: front gate answered here with door 1
opened, back door missed. A second round declines the waiting ring from its notification.
"""

import json
import os
import sys
import time

from desktop_harness import Desktop, missing_tools
from program_harness import (DOOR_ADDRESS, OFFICE_ADDRESS, SKIP, STEP, Cleanup, DoorPhone, enter_namespaces,
                             history_rows, OfficeLan, Program, Sandbox, wait_until)

BACK_ADDRESS = "10.77.0.3"
HTTP_PORT = 8080
CODE = "*1#"  # the same code at both door phones: only the call it goes into decides which door opens
ANSWERED_HERE, MISSED, DECLINED = 1, 3, 4


def step(text):
    print(f"-- {text}", flush=True)


def settings_text():
    lines = ["[Application]", "FirstRun=0", "MinimizeOnStart=0", "CurrentLanguageISO=en", "AfterLaunch=0",
             "[Register]", "SIPserverIP=", "SIPserverPort=5060", "NATcase=0", "Doors=2"]
    for n, (name, address) in enumerate((("Front gate", DOOR_ADDRESS), ("Back door", BACK_ADDRESS)), 1):
        lines += [f"[Door {n}]", f"DoorName={name}", f"DoorPhoneIP={address}", f"DoorPhonePort={HTTP_PORT}",
                  "DoorPhoneCallNumber=250", f"ReleTone1={CODE}", "CloseCall1=1"]
    return "\n".join(lines) + "\n"


def history(sandbox):
    """(door name, outcome, doors opened) of the rings in the visitor history, oldest first."""
    return history_rows(sandbox, "door_name, outcome, doors", "kind = 0")


def rings(sandbox, count):
    """The history's rings once there are `count` of them, else None."""
    found = history(sandbox)
    return found if len(found) == count else None


def door_phone(lan, name, address, machine):
    return DoorPhone(lan, "--sip-port", "5060", "--http-port", str(HTTP_PORT), "--relay", f"1={CODE}",
                     "--softphone", f"{OFFICE_ADDRESS}:5060", "--video-size", "320x240", "--fps", "5", "--name", name,
                     address=address, machine=machine)


def main():
    missing = missing_tools()
    if missing:
        print("SKIP: missing " + ", ".join(missing))
        sys.exit(SKIP)
    things = Cleanup()
    try:
        sandbox = things.add(Sandbox(os.environ.get("QORIN_TEST_NAME", "test_second_ring")))
        shots = sandbox.path("screenshots")
        desktop = things.add(Desktop(sandbox.path("work", "desktop")))
        lan = things.add(OfficeLan())
        front = things.add(door_phone(lan, "Front gate", DOOR_ADDRESS, "front"))
        back = things.add(door_phone(lan, "Back door", BACK_ADDRESS, "back"))
        with open(sandbox.path("data", "Qorin_office.ini"), "w") as f:
            f.write(settings_text())
        os.chmod(sandbox.path("data", "Qorin_office.ini"), 0o600)

        step("the program starts and gets ready")
        program = things.add(Program(sandbox, env={"QT_QPA_PLATFORM": "xcb", "DISPLAY": desktop.display,
                                               "DBUS_SESSION_BUS_ADDRESS": desktop.bus}))
        program.wait_state("the ready window", lambda s: s["sip_ready"] and s["progress"] == 100)
        main_window = wait_until("the main window on the screen", lambda: (w := desktop.windows("Qorin")) and w[0])

        step("the front gate rings and is answered")
        front_mark, back_mark = front.out.mark(), back.out.mark()
        front.send("ring")
        program.wait_state("the front gate ringing", lambda s: s["call_state"] == 1 and s["tab"] == 0)
        time.sleep(0.7)  # the buttons take clicks half a second after a ring
        program.do("click BtnCall")
        program.wait_state("talking to the front gate", lambda s: s["call_state"] == 2)
        front.out.wait(r"^call \d+ connected$", STEP, front_mark)

        step("the back door rings during the call: the window stays with the front gate")
        log_mark = len(program.log())
        back.send("ring")
        back.out.wait(r"^call \d+ ringing$", STEP, back_mark)
        program.wait_log("another call rings while a call is shown", start=log_mark)
        wait_until("the title naming the back door", lambda: "Back door is ringing" in desktop.title(main_window), 10)
        state = program.state()
        assert state["call_state"] == 2 and state["tab"] == 0 and state["tab_text"] == "Front gate", state
        assert state["doors_enabled"][0], state
        time.sleep(1)
        desktop.screenshot(os.path.join(shots, "01-second-ring-during-a-call.png"))

        step("lock 1 opens the front gate's door, not the back door's")
        program.do("click BtnDoor1")
        front.out.wait(r"^relay 1 opened$", STEP, front_mark)
        front.out.wait(r"^call \d+ ended", STEP, front_mark)
        assert back.count(r"^relay \d+ opened$") == 0, "the back door opened"

        step("the back door takes the window as a ring once the front gate's call is over")
        program.wait_state("the back door ringing in its tab", lambda s: s["call_state"] == 1 and s["tab"] == 1, 30)
        desktop.screenshot(os.path.join(shots, "02-waiting-ring-takes-the-window.png"))
        back.send("hangup")
        program.wait_state("no call", lambda s: s["call_state"] == 0, 30)
        outcomes = wait_until("both rings in the history", lambda: rings(sandbox, 2), 20)
        assert outcomes[0][:2] == ("Front gate", ANSWERED_HERE) and "1" in json.dumps(outcomes[0][2]), outcomes
        assert outcomes[1][:2] == ("Back door", MISSED), outcomes

        step("a waiting ring declined: the call in progress goes on")
        front_mark, back_mark = front.out.mark(), back.out.mark()
        front.send("ring")
        program.wait_state("the front gate ringing", lambda s: s["call_state"] == 1 and s["tab"] == 0)
        time.sleep(0.7)
        program.do("click BtnCall")
        program.wait_state("talking to the front gate", lambda s: s["call_state"] == 2)
        log_mark = len(program.log())
        back.send("ring")
        program.wait_log("another call rings while a call is shown", start=log_mark)
        program.do("decline-waiting")
        back.out.wait(r"^call \d+ (ended|error)", STEP, back_mark)
        time.sleep(1)
        state = program.state()
        assert state["call_state"] == 2 and state["tab"] == 0, state
        assert front.count(r"^call \d+ ended") == 1, "the front gate's call ended with the declined ring"
        program.do("click BtnCall")
        program.wait_state("no call", lambda s: s["call_state"] == 0, 30)
        outcomes = wait_until("four rings in the history", lambda: rings(sandbox, 4), 20)
        assert [o[1] for o in outcomes[2:]] == [ANSWERED_HERE, DECLINED], outcomes
        assert back.count(r"^relay \d+ opened$") == 0 and front.count(r"^relay \d+ opened$") == 1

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
