"""The door and call buttons with a real pointer and keyboard on a real desktop (X server, window manager, tray,
notification server), peer-to-peer with two door phones on an office network: the front gate with one relay, the
back door with two, so that their button bars differ.

1. A ring moves the buttons under the pointer: the window shows the front gate, the back door rings and takes the
   window; clicks at the call button's, every lock button's and the minimise (decline) button's former places
   within half a second of the switch reach nothing: no relay opens, the ring is neither answered nor declined.
   Once the buttons have stood still, a click answers.
2. A keyboard frame the user left presses nothing: Tab puts the frame on a lock, a click on the picture area
   takes it back, typed text with spaces and Return sends nothing to the door phone. Ctrl+1 opens door 1.
3. A door phone that is switched off: its lock turns red within a second of the engine's news that the call
   failed, stays red with the reason over the picture, and the history records the opening as failed.
Screenshots go to the sandbox folder.
"""

import concurrent.futures
import os
import re
import subprocess
import sys
import time

from desktop_harness import Desktop, missing_tools
from program_harness import (DOOR_ADDRESS, OFFICE_ADDRESS, SKIP, STEP, Cleanup, DoorPhone, enter_namespaces,
                             history_rows, OfficeLan, Program, Sandbox, wait_until)

BACK_ADDRESS = "10.77.0.3"
HTTP_PORT = 8080
FRONT_RELAYS = {1: "*1#"}
BACK_RELAYS = {1: "*1#", 2: "22"}
# The guarded buttons in the order of the test hook's "armed" list.
GUARDED = ["BtnCall", "BtnDoor1", "BtnDoor2", "BtnDoor3", "BtnDoor4", "BtnMinimize"]
FAILURE_TEXTS = ["The door phone is busy", "The door phone did not answer", "The call ended before the code went out",
                 "The SIP engine did not confirm that the code was sent"]
DOOR_OPENING = 1  # the history kind of a door opened with no call
# The engine's line that a call is over, as the program logs it.
ENGINE_CALL_END = r"SIP_to_Qorin_office: .*(Call ended|Call closed|Call terminated)"


def step(text):
    print(f"-- {text}", flush=True)


def settings_text():
    lines = ["[Application]", "FirstRun=0", "MinimizeOnStart=0", "CurrentLanguageISO=en", "AfterLaunch=0",
             "[Register]", "SIPserverIP=", "SIPserverPort=5060", "NATcase=0", "Doors=2"]
    doors = (("Front gate", DOOR_ADDRESS, FRONT_RELAYS), ("Back door", BACK_ADDRESS, BACK_RELAYS))
    for n, (name, address, relays) in enumerate(doors, 1):
        lines += [f"[Door {n}]", f"DoorName={name}", f"DoorPhoneIP={address}", f"DoorPhonePort={HTTP_PORT}",
                  "DoorPhoneCallNumber=250"]
        lines += [f"ReleTone{relay}={code}" for relay, code in relays.items()]
        lines += [f"CloseCall{relay}=1" for relay in relays]
    return "\n".join(lines) + "\n"


def door_phone(lan, name, address, machine, relays):
    arguments = ["--sip-port", "5060", "--http-port", str(HTTP_PORT), "--softphone", f"{OFFICE_ADDRESS}:5060",
                 "--video-size", "320x240", "--fps", "5", "--name", name]
    for relay, code in relays.items():
        arguments += ["--relay", f"{relay}={code}"]
    return DoorPhone(lan, *arguments, address=address, machine=machine)


def history(sandbox):
    """(kind, door name, doors text) of the visitor history's entries, oldest first."""
    return history_rows(sandbox, "kind, door_name, doors")


def geometry(program, name):
    """(x, y, width, height, shown) of a widget of the program on the screen."""
    x, y, width, height, shown = program.command(f"geometry {name}").split()
    return int(x), int(y), int(width), int(height), shown == "shown"


def centre(place):
    x, y, width, height = place[:4]
    return x + width // 2, y + height // 2


def overlap(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


def click_all(desktop, points):
    """Clicks at each point in turn, quickly: a hurried user's clicks. Each button is held down for a moment, as a
    finger does: the window manager, which sees each press first, lets a press released at once slip by now and
    then."""
    command = ["xdotool"]
    for x, y in points:
        command += ["mousemove", "--sync", str(x), str(y), "mousedown", "1", "sleep", "0.01", "mouseup", "1",
                    "sleep", "0.01"]
    desktop.run(*command, check=True)


def since(sim, mark, pattern):
    return [line for line in sim.out.all[mark:] if re.search(pattern, line)]


def log_lines(program, start, pattern):
    return [line for line in program.log()[start:].splitlines() if re.search(pattern, line)]


def main():
    missing = missing_tools()
    if missing:
        print("SKIP: missing " + ", ".join(missing))
        sys.exit(SKIP)
    things = Cleanup()
    try:
        sandbox = things.add(Sandbox(os.environ.get("QORIN_TEST_NAME", "test_door_buttons")))
        shots = sandbox.path("screenshots")
        lan = things.add(OfficeLan())
        # The office PC's default route, as on a real network: the engine advertises its address in the calls it
        # places (with none, 127.0.0.1, and the door phone would hear no code).
        subprocess.run(["ip", "route", "add", "default", "dev", "lan0"], check=True)
        # The desktop and the door phones start side by side: each takes seconds, mostly waiting.
        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            starting = [pool.submit(Desktop, sandbox.path("work", "desktop")),
                        pool.submit(door_phone, lan, "Front gate", DOOR_ADDRESS, "front", FRONT_RELAYS),
                        pool.submit(door_phone, lan, "Back door", BACK_ADDRESS, "back", BACK_RELAYS)]
        for future in starting:
            if not future.exception():
                things.add(future.result())
        desktop, front, back = (future.result() for future in starting)
        with open(sandbox.path("data", "Qorin_office.ini"), "w") as f:
            f.write(settings_text())
        os.chmod(sandbox.path("data", "Qorin_office.ini"), 0o600)

        step("the program starts and gets ready on the front gate's tab")
        program = things.add(Program(sandbox, env={"QT_QPA_PLATFORM": "xcb", "DISPLAY": desktop.display,
                                               "DBUS_SESSION_BUS_ADDRESS": desktop.bus}))
        # The bar takes the shown door phone's buttons shortly after the engine is ready.
        program.wait_state("the ready window with the front gate's buttons", lambda s: s["sip_ready"] and
                           s["tab"] == 0 and s["doors_enabled"] == [True, False, False, False])
        main_window = wait_until("the main window on the screen", lambda: (w := desktop.windows("Qorin")) and w[0])
        desktop.activate(main_window)
        program.wait_state("the active window with its buttons usable", lambda s: s["active"] and all(s["armed"]))

        step("1. the back door's ring moves the buttons under the pointer: hurried clicks reach nothing")
        former = {name: geometry(program, name) for name in ("BtnCall", "BtnDoor1", "BtnDoor2", "BtnMinimize")}
        assert not former["BtnDoor2"][4], "the front gate has one relay: lock 2's slot is empty"
        front_mark, back_mark, log_mark = front.out.mark(), back.out.mark(), len(program.log())
        presses = len(program.state()["presses"])
        back.send("ring")
        # Polled closely: the clicks must come while the buttons still wait.
        wait_until("the back door's ring in its tab", lambda: (s := program.state())["call_state"] == 1 and
                   s["tab"] == 1, STEP, 0.01)
        switched = time.monotonic()
        click_all(desktop, [centre(place) for place in former.values()])
        clicked = time.monotonic()
        print(f"clicks sent {clicked - switched:.3f} s after the switch was seen")
        # Lock 2's slot was empty and holds the back door's lock 2 now: whether the click there meets the button
        # depends on how far the program has laid the bar out by then. The other three always hit buttons.
        pressed = program.wait_state("the clicks on the window's buttons", lambda s: len(s["presses"]) >= presses + 4 or
                                     [p["button"] for p in s["presses"][presses:]] ==
                                     ["BtnCall", "BtnDoor1", "BtnMinimize"], 10)["presses"][presses:]
        assert [p["button"] for p in pressed if p["button"] != "BtnDoor2"] == ["BtnCall", "BtnDoor1", "BtnMinimize"], \
            pressed
        print(f"the presses: {pressed}")
        # A click that came after the wait would prove nothing: one let through holds the others up (its beep), or
        # the machine was too slow for this check.
        assert not any(p["armed"] for p in pressed), f"clicks reached the buttons after their wait: {pressed}"
        desktop.screenshot(os.path.join(shots, "01-clicks-right-after-the-switch.png"))
        now = {name: geometry(program, name) for name in ("BtnDoor1", "BtnDoor2", "BtnMinimize")}
        assert now["BtnDoor2"][4], "the back door's lock 2 is shown"
        for lock in ("BtnDoor1", "BtnDoor2"):
            assert not overlap(now["BtnMinimize"], former[lock]) and not overlap(former["BtnMinimize"], now[lock]), \
                (lock, former, now)
        # The call button's click would act after its beep (half a second); the engine's answer follows at once.
        program.wait_state("the buttons usable again", lambda s: all(s["armed"][n] for n in (0, 1, 2, 5)))
        wait_until("the time a click's answer would take", lambda: time.monotonic() > clicked + 1.0, 2, 0.05)
        state = program.state()
        assert state["call_state"] == 1 and state["tab"] == 1 and state["visible"], state
        assert state["door_states"] == ["idle"] * 4, state
        for sim, mark in ((front, front_mark), (back, back_mark)):
            assert not since(sim, mark, r"^(relay \d+ opened|dtmf |call \d+ (connected|ended|error|incoming))"), \
                sim.out.all[mark:]
        assert not log_lines(program, log_mark, r"Qorin_office_to_SIP: "), program.log()[log_mark:]

        step("1. once the buttons stood still, a click answers")
        desktop.click(*centre(geometry(program, "BtnCall")))
        back.out.wait(r"^call \d+ connected$", STEP, back_mark)
        program.wait_state("talking to the back door", lambda s: s["call_state"] == 2 and s["tab"] == 1)
        back.send("hangup")
        program.wait_state("no call", lambda s: s["call_state"] == 0)
        assert front.count(r"^relay \d+ opened$") == 0 and back.count(r"^relay \d+ opened$") == 0

        step("2. Tab puts the keyboard frame on lock 2")
        desktop.activate(main_window)
        program.wait_state("the active window", lambda s: s["active"])
        for _ in range(20):
            before = program.state()["focus"]
            if before == "BtnDoor2":
                break
            desktop.key("Tab")
            program.wait_state("the focus to move on", lambda s: s["focus"] != before, 10)
        state = program.wait_state("the frame on lock 2", lambda s: s["focus_frame"] == "BtnDoor2", 10)
        desktop.screenshot(os.path.join(shots, "02-keyboard-frame-on-lock-2.png"))

        step("2. a click on the picture takes the frame back; typed text and Return press nothing")
        back_mark, front_mark, log_mark = back.out.mark(), front.out.mark(), len(program.log())
        desktop.click(*centre(geometry(program, "CameraImage")))
        program.wait_state("the frame gone from the buttons", lambda s: s["focus_frame"] == "" and
                           s["focus"] not in GUARDED, 10)
        desktop.type("open the door please")
        desktop.key("Return", "space", "KP_Enter")
        desktop.screenshot(os.path.join(shots, "03-after-typing.png"))

        step("2. Ctrl+1 opens door 1: the lock says opening, then code sent once the engine sent it")
        desktop.key("ctrl+1")
        seen = []

        def code_sent():
            door = program.state()["door_states"][0]
            if not seen or seen[-1][0] != door:
                seen.append((door, "DTMF code sent" in program.log()[log_mark:]))
            return door == "code sent"

        wait_until("door 1's code sent", code_sent, STEP, 0.05)
        back.out.wait(r"^relay 1 opened$", STEP, back_mark)
        back.out.wait(r"^call \d+ ended", STEP, back_mark)
        # The typed keys came before Ctrl+1: had one pressed a button, it would have acted first.
        assert len(since(back, back_mark, r"^call \d+ incoming")) == 1, back.out.all[back_mark:]
        assert not since(back, back_mark, r"^relay 2 opened$"), back.out.all[back_mark:]
        assert not since(front, front_mark, r"^(call \d+ incoming|dtmf |relay )"), front.out.all[front_mark:]
        assert len(log_lines(program, log_mark, r"Door \d Open DTMF")) == 1, program.log()[log_mark:]
        assert log_lines(program, log_mark, r"Door 1 Open DTMF"), program.log()[log_mark:]
        # Grey until the engine reported the code sent, orange after.
        assert ("opening", False) in seen and seen[-1] == ("code sent", True), seen
        # What the engine was told: door 1's short call, its code and its end, nothing else.
        commands = [line.split("Qorin_office_to_SIP: ", 1)[1].rstrip('"') for line in
                    log_lines(program, log_mark, r"Qorin_office_to_SIP: ")]
        assert len(commands) == 3 and commands[0] == f"call Qorin_office@{BACK_ADDRESS} --audio-only" and \
            commands[1] == BACK_RELAYS[1] and commands[2].startswith("terminate"), commands

        step("3. the back door is switched off: lock 2 says opening until the engine reports the call failed")
        back.quit()
        program.wait_state("the locks back to idle", lambda s: s["door_states"] == ["idle"] * 4)
        log_mark = len(program.log())
        desktop.click(*centre(geometry(program, "BtnDoor2")))
        seen, moments = [], {}

        def failure_shown():
            state = program.state()
            now = time.monotonic()
            if not seen or seen[-1] != state["door_states"][1]:
                seen.append(state["door_states"][1])
            if "known" not in moments and re.search(ENGINE_CALL_END, program.log()[log_mark:]):
                moments["known"] = now
            if state["door_states"][1] == "failed":
                moments.setdefault("failed", now)
            return "known" in moments and "failed" in moments and state

        state = wait_until("the failure known and shown", failure_shown, STEP, 0.05)
        delay = moments["failed"] - moments["known"]
        print(f"lock 2 red {delay:+.2f} s after the engine's news; the lock showed {seen}")
        assert delay < 1.0, (delay, program.log()[log_mark:])
        assert seen[-2:] == ["opening", "failed"] and "code sent" not in seen, seen
        assert state["label1_shown"] and state["label1"] in FAILURE_TEXTS, state
        assert log_lines(program, log_mark, r"door 2 not opened: "), program.log()[log_mark:]

        step("3. the lock stays red and the picture area says why for six seconds")
        shot = False
        while time.monotonic() < moments["failed"] + 5.5:
            state = program.state()
            assert state["door_states"][1] == "failed" and state["tab"] == 1, state
            assert state["label1_shown"] and state["label1"] in FAILURE_TEXTS, state
            if not shot and time.monotonic() > moments["failed"] + 1:
                desktop.screenshot(os.path.join(shots, "04-door-phone-switched-off.png"))
                shot = True
            time.sleep(0.2)

        step("3. the history records door 2's opening as failed, door 1's as sent")
        openings = wait_until("both openings in the history", lambda: [
            entry for entry in history(sandbox) if entry[0] == DOOR_OPENING and entry[1] == "Back door"] or None)
        doors = [entry[2] for entry in openings]
        assert len(doors) == 2 and re.fullmatch(r"1,\d+,out", doors[0]), doors
        assert re.fullmatch(r"2,\d+,out,(busy|no-answer|call-ended|not-confirmed)", doors[1]), doors
        program.do("trigger MHistory")
        wait_until("the history window", lambda: desktop.windows("^Visitor history"), 10)
        desktop.screenshot(os.path.join(shots, "05-history.png"))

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
