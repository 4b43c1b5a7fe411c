"""Several desks, one door: three instances of the program on three machines of an office network register the
same account at kamailio (the minimal configuration of the manual); the door phone rings all of them; the desk
that answers talks and opens the door; the others are back to ready and know that the ring was answered
elsewhere. A desk that declines leaves the others ringing; a door button on another desk while the door phone
talks says that the door phone is busy; a desk that closes leaves the others registered.

The desks share one visitor history on a PostgreSQL server of the test's own (tests/common/pg-test-server) on the
office network: the ring answered at desk 2 is there as answered at desk 2 with its pictures and the door opened,
and a ring nobody answers counts as one missed ring at every desk.

Each desk runs in network and process namespaces of its own, as on a machine of its own: the program ends
leftover engines by their executable, which would otherwise end the other desks' engines.

bench/bench_several_desks.py measures the same set-up with more desks.
"""

import contextlib
import os
import sqlite3
import subprocess
import time

from program_harness import (DOOR_ADDRESS, ENGINE, OFFICE_ADDRESS, SOURCE_DIR, STEP, Cleanup, DoorPhone, OfficeLan,
                             Program, Registrar, Sandbox, enter_namespaces, processes, reap, wait_until)

MANUAL_CONFIG = os.path.join(SOURCE_DIR, "doc", "kamailio-several-desks.cfg")
HTTP_PORT = 8080
RELAY_CODE = "*1#"
PG_SERVER = os.path.join(SOURCE_DIR, "tests", "common", "pg-test-server")
PG_PORT = 5432
PG_USER, PG_PASSWORD = "desks", "desks-Pass-9"


def step(text):
    print(f"-- {text}", flush=True)


def credentials(user, password):
    import base64
    return base64.b64encode(f"{user}:{password}".encode()).decode()


def settings_text(number=None):
    """A desk that has been set up for the office: the account at the server, the door phone by its number, and
    (with its number) the shared history."""
    door = ["[Door 1]", "DoorName=Entrance", f"DoorPhoneIP={DOOR_ADDRESS}", f"DoorPhonePort={HTTP_PORT}",
            "DoorPhoneKey=", f"DoorPhoneCallNumber={Registrar.DOOR_USER}", "DoorPhoneIncommingCallNumber="]
    for n in range(1, 5):
        door += [f"ReleTone{n}=" + (RELAY_CODE if n == 1 else ""), f"CloseCall{n}=0", f"CameraRele{n}=",
                 f"CameraUser{n}=", f"CameraKey{n}="]
    return "\n".join([
        "[Application]", "FirstRun=0", "MinimizeOnStart=0", "CurrentLanguageISO=en", "LocalRing=sound1.wav",
        "[Register]", f"SIPserverIP={OFFICE_ADDRESS}", "SIPserverPort=5060",
        f"SIPserverKey={credentials(Registrar.OFFICE_USER, Registrar.OFFICE_PASSWORD)}", "NATcase=0", "Doors=1",
        *door, *shared_history_settings(number), ""])


def shared_history_settings(number):
    if number is None:
        return []
    return ["[History]", f"Server={OFFICE_ADDRESS}", f"ServerPort={PG_PORT}", "ServerDatabase=qorin",
            f"ServerKey={credentials(PG_USER, PG_PASSWORD)}", f"Desk=desk {number}"]


class SharedHistory:
    """The office's PostgreSQL server with the desks' database, on the office network."""

    def __init__(self, folder):
        self.folder = folder
        subprocess.run([PG_SERVER, "start", folder, str(PG_PORT), OFFICE_ADDRESS], check=True)
        self.sql(f"CREATE ROLE {PG_USER} LOGIN PASSWORD '{PG_PASSWORD}'; CREATE DATABASE qorin OWNER {PG_USER};")

    def sql(self, text, database="postgres"):
        if database != "postgres":
            text = f"\\connect {database}\n{text}"
        return subprocess.run([PG_SERVER, "sql", self.folder, text], check=True, capture_output=True,
                              text=True).stdout

    def rings(self):
        """Every ring as all desks saw it, oldest first: (outcome, desk, entries, pictures, door-opened pictures,
        doors)."""
        try:
            out = self.sql(
                "SELECT e.ring_outcome, e.ring_desk, (SELECT COUNT(*) FROM history_entries m WHERE m.id = e.id OR "
                "m.ring_id = e.id), (SELECT COUNT(*) FROM history_pictures p WHERE p.entry_uid IN (SELECT uid FROM "
                "history_entries m WHERE m.id = e.id OR m.ring_id = e.id)), (SELECT COUNT(*) FROM history_pictures p "
                "WHERE p.kind = 2 AND p.entry_uid IN (SELECT uid FROM history_entries m WHERE m.id = e.id OR "
                "m.ring_id = e.id)), (SELECT COALESCE(string_agg(doors, ';'), '') FROM history_entries m WHERE "
                "(m.id = e.id OR m.ring_id = e.id) AND doors <> '') FROM history_entries e WHERE e.ring_id IS NULL "
                "AND e.kind = 0 ORDER BY e.started_utc, e.id;", "qorin")
        except subprocess.CalledProcessError:  # no tables yet
            return []
        rows = []
        for line in out.splitlines():
            if line.strip():
                outcome, desk, entries, pictures, door_pictures, doors = line.split("|")
                rows.append((int(outcome), desk, int(entries), int(pictures), int(door_pictures), doors))
        return rows

    def close(self):
        subprocess.run([PG_SERVER, "stop", self.folder])


class ManualRegistrar(Registrar):
    """kamailio with the configuration that the manual shows, the test's accounts and addresses put in."""

    def config_text(self):
        with open(MANUAL_CONFIG) as f:
            cfg = f.read()
        replacements = {
            'listen=udp:0.0.0.0:5060': f'listen=udp:{OFFICE_ADDRESS}:5060',
            '"!OFFICE_ACCOUNT!300!"': f'"!OFFICE_ACCOUNT!{self.OFFICE_USER}!"',
            '"!OFFICE_PASSWORD!change-me!"': f'"!OFFICE_PASSWORD!{self.OFFICE_PASSWORD}!"',
            '"!DOOR_ACCOUNT!250!"': f'"!DOOR_ACCOUNT!{self.DOOR_USER}!"',
            '"!DOOR_PASSWORD!change-me-too!"': f'"!DOOR_PASSWORD!{self.DOOR_PASSWORD}!"',
        }
        for old, new in replacements.items():
            assert cfg.count(old) == 1, f"{old} is not in {MANUAL_CONFIG}"
            cfg = cfg.replace(old, new)
        return cfg


class Desk(Program):
    """The program on a machine of its own on the office network."""

    def __init__(self, number, lan, folder, shared=False):
        self.number = number
        sandbox = Sandbox("", os.path.join(folder, f"desk{number}"))
        path = sandbox.path("data", "Qorin_office.ini")
        with open(path, "w") as f:
            f.write(settings_text(number if shared else None))
        os.chmod(path, 0o600)
        address = f"10.77.0.{10 + number}"
        super().__init__(sandbox, lambda command, **popen: lan.run_on(f"desk{number}", address, command, True,
                                                                        **popen))

    def program_pid(self):
        """The program's own pid (self.pid is the namespace's first process, which ignores SIGTERM)."""
        for pid, (name, parent, _) in processes().items():
            if name == "Qorin_office" and parent == self.proc.pid:
                return pid
        return None

    def terminate(self):
        os.kill(wait_until(f"desk {self.number}'s program", self.program_pid), 15)



def ready(state):
    return state["sip_ready"] and state["progress"] == 100 and state["call_state"] == 0


def ringing(state):
    return state["call_state"] == 1 and state["tab_text"] == "Entrance"


class Office:
    # Seconds between two rounds of reading every desk's window.
    poll_interval = 0.02

    def __init__(self, things, desks, door_arguments=(), shared=False):
        sandbox = things.add(Sandbox("test_several_desks"))
        self.lan = things.add(OfficeLan())
        self.history = things.add(SharedHistory(sandbox.path("work", "postgres"))) if shared else None
        self.registrar = things.add(ManualRegistrar(sandbox.path("work", "kamailio")))
        self.door = things.add(DoorPhone(
            self.lan, "--sip-port", "5060", "--http-port", str(HTTP_PORT), "--relay", f"1={RELAY_CODE}",
            "--registrar", f"{OFFICE_ADDRESS}:5060", "--number", Registrar.DOOR_USER, "--sip-password",
            Registrar.DOOR_PASSWORD, "--softphone", Registrar.OFFICE_USER, "--video-size", "160x120", "--fps", "2",
            *door_arguments))
        self.door.out.wait(r"^sip: registered at ", STEP)
        self.desks = [things.add(Desk(n, self.lan, sandbox.root, shared)) for n in range(1, desks + 1)]
        for desk in self.desks:
            desk.wait_state(f"desk {desk.number} ready", ready)

    def ring(self):
        """Rings the door; returns {desk: seconds from the ring until the desk showed it}."""
        mark = self.door.out.mark()
        start = time.monotonic()
        self.door.send("ring")
        shown = self.watch(lambda desk, state: ringing(state), self.desks, "every desk ringing")
        self.door.out.wait(r"^call \d+ ringing$", STEP, mark)
        return {desk: at - start for desk, at in shown.items()}

    def watch(self, check, desks, what, timeout=STEP):
        """Polls the desks until `check(desk, state)` held for each; returns {desk: time.monotonic() when}."""
        seen = {}
        last = {}
        deadline = time.monotonic() + timeout
        while len(seen) < len(desks):
            for desk in desks:
                if desk in seen:
                    continue
                state = desk.state()
                last[desk.number] = state
                if check(desk, state):
                    seen[desk] = time.monotonic()
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what}; last states: {last}")
            time.sleep(self.poll_interval)
        return seen


def answered_elsewhere_count(desk):
    return desk.log().count("STATUS: call answered elsewhere")


# Outcomes as the visitor history stores them.
ANSWERED_HERE, ANSWERED_ELSEWHERE, MISSED, DECLINED = 1, 2, 3, 4


def history(desk):
    """The outcomes of the rings in the desk's visitor history, oldest first."""
    path = desk.sandbox.path("data", "history.sqlite")
    if not os.path.exists(path):
        return []
    with contextlib.closing(sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=5)) as db:
        try:
            return [row[0] for row in db.execute("SELECT outcome FROM entries WHERE kind = 0 ORDER BY started_utc, id")]
        except sqlite3.OperationalError:  # not created yet
            return []


def manual_shows_the_configuration():
    """The manual prints the configuration that the test runs."""
    with open(os.path.join(SOURCE_DIR, "doc", "pbx.md")) as f:
        manual = f.read()
    with open(MANUAL_CONFIG) as f:
        config = f.read()
    assert "```\n" + config + "```\n" in manual, "doc/pbx.md does not show doc/kamailio-several-desks.cfg as it is"


def walk():
    manual_shows_the_configuration()
    things = Cleanup()
    try:
        step("kamailio, the door phone (one call at a time) and three desks on the office network")
        office = Office(things, 3, ["--max-calls", "1"], shared=True)
        desk1, desk2, desk3 = office.desks
        # The server grants short bindings: by now each desk has refreshed its own.
        time.sleep(5)

        step("the door phone rings: all three desks ring")
        shown = office.ring()
        print(f"   ring shown after {', '.join(f'{t:.2f} s' for t in shown.values())}")
        desk1.screenshot("01-desk1-ringing")

        step("desk 2 answers; desks 1 and 3 are back to ready and know it was answered elsewhere")
        mark = office.door.out.mark()
        # The click returns when the answer has been sent, after the call button's half-second beep.
        desk2.do("click BtnCall")
        answered = time.monotonic()
        back = office.watch(lambda d, s: ready(s), [desk1, desk3], "desks 1 and 3 ready")
        office.watch(lambda d, s: s["call_state"] == 2, [desk2], "desk 2 connected")
        print(f"   ready after the answer: {', '.join(f'{t - answered:.2f} s' for t in back.values())}")
        office.door.out.wait(r"^call \d+ connected$", STEP, mark)
        for desk in (desk1, desk3):
            wait_until(f"desk {desk.number}'s history to say answered elsewhere",
                       lambda: history(desk) == [ANSWERED_ELSEWHERE])
            assert answered_elsewhere_count(desk) == 1
        assert answered_elsewhere_count(desk2) == 0

        step("desk 1's door button while desk 2 talks: the door phone is busy, and desk 1 says so")
        desk1.do("click BtnDoor1")
        busy = desk1.wait_state("the busy notice, shown over the picture",
                                lambda s: s["label1"] == "The door phone is busy" and s["label1_shown"])
        assert not any(busy["doors_opening"]), busy
        desk1.screenshot("02-desk1-door-phone-busy")
        assert desk2.state()["call_state"] == 2, "desk 2's call ended"

        step("desk 2 opens relay 1 within its call; within 2 s the shared history has the ring as answered at desk 2, "
             "with every desk's entry, its pictures and the door")
        desk2.do("click BtnDoor1")
        office.door.out.wait(r"^relay 1 opened$", STEP, mark)
        opened = time.monotonic()
        wait_until("the ring answered at desk 2 in the shared history",
                   lambda: [(r[0], r[1], r[2], r[4] > 0, r[5].startswith("1,")) for r in office.history.rings()]
                   == [(ANSWERED_HERE, "desk 2", 3, True, True)], 2)
        print(f"   in the shared history {time.monotonic() - opened:.2f} s after the relay opened: "
              f"{office.history.rings()}")

        step("desk 2 hangs up: all three are ready")
        desk2.do("click BtnCall")
        office.door.out.wait(r"^call \d+ ended", STEP, mark)
        office.watch(lambda d, s: ready(s), office.desks, "every desk ready")

        step("desk 1 declines a ring: desks 2 and 3 still ring")
        office.ring()
        mark = office.door.out.mark()
        desk1.do("click BtnMinimize")
        desk1.wait_state("desk 1 no longer ringing", lambda s: s["call_state"] == 0)
        time.sleep(2)
        for desk in (desk2, desk3):
            assert ringing(desk.state()), f"desk {desk.number} stopped ringing"
        assert office.door.out.find(r"^call \d+ (ended|error)", mark) is None, office.door.out.dump()
        assert answered_elsewhere_count(desk1) == 1, "a declined ring counted as answered elsewhere"

        step("the door phone gives up: every desk is ready; nobody counts it as answered elsewhere")
        office.door.send("hangup")
        office.watch(lambda d, s: ready(s), [desk2, desk3], "desks 2 and 3 ready")
        assert [answered_elsewhere_count(d) for d in office.desks] == [1, 0, 1]

        step("the door phone rings and gives up, nobody answers: one missed ring at every desk")
        office.ring()
        office.door.send("hangup")
        office.watch(lambda d, s: ready(s), office.desks, "every desk ready")
        office.watch(lambda d, s: "Missed rings: 1" in s["tray_tooltip"], office.desks,
                               "one missed ring at every desk", 2)
        assert [r[0] for r in office.history.rings()] == [ANSWERED_HERE, DECLINED, MISSED], office.history.rings()

        step("desk 1 closes: its binding goes, desks 2 and 3 still ring")
        desk1.terminate()
        desk1.wait_ended()
        wait_until("desk 1's un-REGISTER", lambda: office.registrar.removed(Registrar.OFFICE_USER), 10)
        office.door.send("hangup")
        mark = office.door.out.mark()
        office.door.send("ring")
        office.watch(lambda d, s: ringing(s), [desk2, desk3], "desks 2 and 3 ringing")
        office.door.send("hangup")
        office.door.out.wait(r"^call \d+ (ended|error)", STEP, mark)
        office.watch(lambda d, s: ready(s), [desk2, desk3], "desks 2 and 3 ready")

        step("closing: nothing is left")
        for desk in (desk2, desk3):
            desk.terminate()
            desk.wait_ended()
        # Declined on desk 1; missed on the others when the door phone gave up; desk 1 was closed for the third.
        assert history(desk1) == [ANSWERED_ELSEWHERE, DECLINED, MISSED], history(desk1)
        assert history(desk2) == [ANSWERED_HERE, MISSED, MISSED, MISSED], history(desk2)
        assert history(desk3) == [ANSWERED_ELSEWHERE, MISSED, MISSED, MISSED], history(desk3)
        assert [r[0] for r in office.history.rings()] == [ANSWERED_HERE, DECLINED, MISSED, MISSED], \
            office.history.rings()
        assert office.door.quit() == 0
        things.close()
        reap()
        left = [(pid, name) for pid, (name, _, exe) in processes().items()
                if pid != os.getpid() and (name == "Qorin_office" or exe == ENGINE or name == "kamailio")]
        assert not left, f"left running: {left}"
    finally:
        things.close()


if __name__ == "__main__":
    enter_namespaces()
    walk()
    print("PASS")
