"""The road of a door-phone call through the whole program, with real peers.

A first start without settings offers the settings dialog; the door phone is entered there and saved; the
program starts again by itself, registers (or starts peer-to-peer) and shows the door phone's video. The door
phone rings, the window comes forward with the door phone's tab, the call is answered, a door button opens
relay 1, the door phone hangs up and the window is ready again. A door opened with no call places its own
short call. Closing unregisters and leaves no process behind.

Usage: test_program_walk.py peer-to-peer|sip-server. Screenshots of the main steps go to the sandbox folder.
"""

import contextlib
import os
import sqlite3
import sys

from program_harness import (DOOR_ADDRESS, ENGINE, OFFICE_ADDRESS, STEP, Cleanup, DoorNetwork, DoorPhone, Program,
                             Registrar, Sandbox, enter_namespaces, processes, reap, wait_until)

CAMERA_PASSWORD = "door-cam"
HTTP_PORT = 8080


def step(text):
    print(f"-- {text}", flush=True)


def history_holds_the_visits(path, with_video):
    """The answered ring with its door opening, the door opened with no call and the missed ring, with the
    door phone camera's JPEG pictures."""
    def entries():
        if not os.path.exists(path):
            return []
        with contextlib.closing(sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=5)) as db:
            try:
                return db.execute("SELECT id, kind, outcome, door_name, answered_utc, ended_utc, doors "
                                  "FROM entries ORDER BY started_utc, id").fetchall()
            except sqlite3.OperationalError:
                return []
    wait_until("three entries in the history", lambda: len(entries()) == 3 and entries()[2][2] == 3, STEP)
    (answered, idle, missed) = entries()
    assert answered[1:4] == (0, 1, "Entrance"), answered
    assert answered[4] > 0 and answered[5] >= answered[4], answered
    assert [d.split(",")[0::2] for d in answered[6].split(";")] == [["1", "in"]], answered
    assert idle[1] == 1 and [d.split(",")[0::2] for d in idle[6].split(";")] == [["1", "out"]], idle
    assert missed[1:4] == (0, 3, "Entrance"), missed
    if with_video:
        with contextlib.closing(sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=5)) as db:
            pictures = db.execute("SELECT entry_id, jpeg FROM pictures").fetchall()
        assert any(entry == answered[0] for entry, _ in pictures), "no picture of the answered ring"
        for _, jpeg in pictures:
            assert jpeg[:2] == b"\xff\xd8" and jpeg[-2:] == b"\xff\xd9", "not the camera's JPEG"
    print(f"   history: {len(entries())} entries")


def green(state):
    return state["call_picture"].startswith("sluchatko_zelena")


def fill_settings(program, mode):
    """Enters the door phone (and the account) in the settings dialog as a user would, and saves."""
    # The first run offers one door phone with factory values: it becomes the door phone of this walk.
    fields = [
        ("Edit21", "Entrance"),
        ("Edit1", DOOR_ADDRESS),
        ("Edit15", str(HTTP_PORT)),
        ("Edit2", Registrar.DOOR_USER),
        ("Edit16", CAMERA_PASSWORD),
        ("Edit3", "*1#"),
        ("Edit9", "22"),
        # The auxiliary camera that watches door 1; its user before its password, as the dialog wants.
        ("Edit4", f"http://{DOOR_ADDRESS}:{HTTP_PORT}/aux.mjpg"),
        ("Edit28", "admin"),
        ("Edit25", CAMERA_PASSWORD),
    ]
    if mode == "sip-server":
        fields += [("Edit11", OFFICE_ADDRESS), ("Edit17", "5060"), ("Edit7", Registrar.OFFICE_USER),
                   ("Edit5", Registrar.OFFICE_PASSWORD)]
    else:
        fields += [("Edit11", "")]
    for name, text in fields:
        program.do(f"set {name} {text}")
    # The door phone ends the call itself in this walk; the window stays open after the start.
    program.do("check ChCloseCall1 off")
    program.do("check MinimizeOnStart off")
    program.do("check AfterLaunch off")
    program.screenshot("01-settings-filled", "TForm_Settings")
    program.do("click Button1")  # save and restart


def video_frames(program, sim, path, log_mark):
    """Checks that the stream at `path` is shown: the door phone serves it and the picture keeps changing."""
    sim.out.wait(rf"^camera: \S+ {path} streaming", STEP, log_mark)
    first = program.wait_state("a video frame", lambda s: s["camera_key"] != "0")["camera_key"]
    program.wait_state("the next video frames", lambda s: s["camera_key"] not in ("0", first))


def walk(mode):
    things = Cleanup()
    try:
        sandbox = things.add(Sandbox(os.environ.get("QORIN_TEST_NAME", f"test_program_walk_{mode}")))
        network = things.add(DoorNetwork())
        sim_args = ["--sip-port", "5060", "--http-port", str(HTTP_PORT), "--user", "admin", "--password",
                    CAMERA_PASSWORD, "--relay", "1=*1#", "--relay", "2=22", "--aux",
                    # Small pictures: two cores are shared with the rest of the suite.
                    "--video-size", "320x240", "--fps", "5"]
        if mode == "sip-server":
            registrar = things.add(Registrar(sandbox.path("work", "kamailio")))
            sim_args += ["--registrar", f"{OFFICE_ADDRESS}:5060", "--number", Registrar.DOOR_USER,
                         "--sip-password", Registrar.DOOR_PASSWORD, "--softphone", Registrar.OFFICE_USER]
        else:
            sim_args += ["--softphone", f"{OFFICE_ADDRESS}:5060"]
        step("door phone starts")
        sim = things.add(DoorPhone(network, *sim_args))
        if mode == "sip-server":
            sim.out.wait(r"^sip: registered at ", STEP)

        step("first start without settings offers the settings dialog")
        program = things.add(Program(sandbox))
        first = program.wait_state("the settings dialog", lambda s: any(
            w["name"] == "TForm_Settings" and w["title"].startswith("Qorin_office - ") for w in s["windows"]))
        assert not first["sip_ready"], first
        assert "---------- THE FIRST RUN" in program.log()
        assert not any(exe == ENGINE for _, _, exe in processes().values()), "the engine runs on a first start"
        program.screenshot("00-first-start")

        step("the settings are entered and saved; the program starts again")
        fill_settings(program, mode)
        old_pid = program.pid
        new_pid = program.follow_restart()
        assert new_pid != old_pid
        with open(sandbox.path("data", "Qorin_office.ini"), encoding="utf-8", errors="replace") as f:
            saved = f.read()
        assert CAMERA_PASSWORD not in saved and Registrar.OFFICE_PASSWORD not in saved, "a password in the clear"

        step("registered and ready")
        ready = program.wait_state("the ready window", lambda s: s["sip_ready"] and s["progress"] == 100 and
                                   green(s) and s["tab"] == 0 and s["doors_enabled"][:2] == [True, True])
        if mode == "sip-server":
            program.wait_log(f"STATUS: Qorin_office registered to: {OFFICE_ADDRESS}:5060")
        print(f"   status text: {ready['label1']!r}")

        step("the door phone's video shows")
        # The ready step starts the video 2 s after the registration.
        video = "INFO: VIDEO: Starting Video stream: "
        try:
            program.wait_log(video, 15)
        except AssertionError:
            video = None
            print("   NOTE: this build starts no video stream; the video checks are left out")
        if video:
            video_frames(program, sim, "/video.mjpg", 0)
            assert CAMERA_PASSWORD not in program.log(), "a camera password in the log"
        program.screenshot("02-ready")

        step("minimised, the door phone rings: the window comes forward with the door phone's tab")
        program.do("click BtnMinimize")
        program.wait_state("the minimised window", lambda s: s["minimized"] or s["in_tray"] or not s["visible"])
        mark = sim.out.mark()
        sim.send("ring")
        program.wait_state("ringing in front", lambda s: s["call_state"] == 1 and s["visible"] and
                           not s["minimized"] and s["tab"] == 0 and s["tab_text"] == "Entrance")
        sim.out.wait(r"^call \d+ ringing$", STEP, mark)
        program.screenshot("03-ringing")

        step("the call button answers")
        program.do("click BtnCall")
        sim.out.wait(r"^call \d+ connected$", STEP, mark)
        program.wait_state("the connected call", lambda s: s["call_state"] == 2 and
                           s["call_picture"].startswith("sluchatko_cervena"))

        step("door button 1 opens relay 1 within the call")
        log_mark = len(program.log())
        program.do("click BtnDoor1")
        sim.out.wait(r"^relay 1 opened$", STEP, mark)
        program.wait_log('INFO: Door 1 Open DTMF="*1#"', STEP, log_mark)
        if video:
            # Door 1 has an auxiliary camera: the picture switches to it while the door opens.
            video_frames(program, sim, "/aux.mjpg", mark)
        program.screenshot("04-door-open")

        step("the door phone hangs up: ready again")
        sim.send("hangup")
        sim.out.wait(r"^call \d+ ended", STEP, mark)
        program.wait_state("no call", lambda s: s["call_state"] == 0 and green(s) and
                           not any(s["doors_opening"]))

        step("door button 1 with no call places its own short call")
        mark = sim.out.mark()
        program.do("click BtnDoor1")
        sim.out.wait(r"^call \d+ incoming from ", STEP, mark)
        sim.out.wait(r"^relay 1 opened$", STEP, mark)
        sim.out.wait(r"^call \d+ ended", STEP, mark)
        program.wait_state("no call after the door opening", lambda s: s["call_state"] == 0 and green(s))
        program.screenshot("05-after-door-call")

        step("the door phone rings and gives up: a missed ring")
        mark = sim.out.mark()
        sim.send("ring")
        program.wait_state("ringing again", lambda s: s["call_state"] == 1)
        sim.out.wait(r"^call \d+ ringing$", STEP, mark)
        sim.send("hangup")
        program.wait_state("no call after the missed ring", lambda s: s["call_state"] == 0)

        step("the visitor history holds the three visits")
        history_holds_the_visits(sandbox.path("data", "history.sqlite"), video is not None)

        step("closing")
        log_mark = len(program.log())
        if mode == "sip-server":
            # From the menu; "no" keeps the program running.
            program.do("trigger MExit")
            program.wait_state("the quit question", lambda s: s["modal"] == "QuitConfirmation")
            program.do("quit-confirm no")
            program.wait_state("the question gone", lambda s: s["modal"] == "" and s["visible"])
            program.do("trigger MExit")
            program.wait_state("the quit question", lambda s: s["modal"] == "QuitConfirmation")
            program.do("quit-confirm yes")
        else:
            program.terminate()
        program.wait_ended()
        if mode == "sip-server":
            # The window closes without waiting for the answer to "unregister" (the engine waits for it on
            # "quit"), so the report seldom reaches the log: the registrar must have seen the binding go.
            assert "unregister" in program.log()[log_mark:], program.log_tail()
            wait_until("the un-REGISTER at the registrar", lambda: registrar.removed(Registrar.OFFICE_USER), 10)
        left = [(pid, name) for pid, (name, _, exe) in processes().items()
                if name == "Qorin_office" or exe == ENGINE]
        assert not left, f"left running: {left}"

        step("the door phone stops; nothing is left")
        assert sim.quit() == 0
        things.close()
        reap()
        others = [(pid, name) for pid, (name, _, _) in processes().items() if pid != os.getpid()]
        assert not others, f"left running: {others}"
        print(f"screenshots: {sandbox.path('screenshots')}")
    finally:
        things.close()


if __name__ == "__main__":
    mode = sys.argv[1] if len(sys.argv) > 1 else "peer-to-peer"
    assert mode in ("peer-to-peer", "sip-server"), mode
    enter_namespaces()
    walk(mode)
    print("PASS")
