"""Relays opened by their web addresses, with the whole program: a relay server of the test on the loopback address
(Python's http.server) stands for the door phone's web interface, and the door-phone simulator rings peer-to-peer.

Relay 1's code is an address that wants the door phone's login in Digest form; relay 2's answers 500; relay 3's never
answers. The door phone rings and is answered; lock 1 sends one request with the right login, the lock shows
"opened", and the call goes on untouched: no DTMF reaches the door phone and the call is not ended. Then, with no
call, lock 2 and lock 3 fail at once with their reasons over the picture. The log never shows the password, and the
visitor history records the opening in the call and the two failures with their reasons.
"""

import base64
import hashlib
import http.server
import os
import re
import threading
import time

from program_harness import (DOOR_ADDRESS, OFFICE_ADDRESS, STEP, Cleanup, DoorNetwork, DoorPhone, enter_namespaces,
                             history_rows, Program, Sandbox, wait_until)

HTTP_PORT = 8080
USER, PASSWORD = "admin", "Relay:secret7"
REALM, NONCE = "door", "5f3c1a"
OPENED, FAILED = "opened", "failed"
ANSWERED_HERE = 1


def step(text):
    print(f"-- {text}", flush=True)


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


class RelayServer:
    """The relays' web addresses on 127.0.0.1: /relay1 wants Digest (MD5, qop=auth), /fail answers 500, /slow never
    answers in time. `requests` keeps (path, Authorization) of each; `opened` the relays switched."""

    def __init__(self):
        self.requests, self.opened = [], []
        relay = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def answer(self, code, headers=()):
                self.send_response(code)
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def do_GET(self):
                authorization = self.headers.get("Authorization", "")
                relay.requests.append((self.path, authorization))
                if self.path == "/fail":
                    return self.answer(500)
                if self.path == "/slow":
                    time.sleep(8)
                    return self.answer(200)
                if relay.digest_ok(authorization, self.path):
                    relay.opened.append(self.path)
                    return self.answer(200)
                self.answer(401, [("WWW-Authenticate",
                                   f'Digest realm="{REALM}", nonce="{NONCE}", qop="auth", algorithm=MD5')])

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    @staticmethod
    def digest_ok(authorization, path):
        if not authorization.startswith("Digest "):
            return False
        p = {m[0]: m[1] if m[1] else m[2] for m in re.findall(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', authorization[7:])}
        if p.get("username") != USER or p.get("uri") != path or p.get("nonce") != NONCE:
            return False
        ha1, ha2 = md5(f"{USER}:{REALM}:{PASSWORD}"), md5(f"GET:{path}")
        return p.get("response") == md5(f"{ha1}:{NONCE}:{p.get('nc')}:{p.get('cnonce')}:auth:{ha2}")

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def settings_text(relay):
    key = base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
    return "\n".join([
        "[Application]", "FirstRun=0", "MinimizeOnStart=0", "CurrentLanguageISO=en", "AfterLaunch=0",
        "[Register]", "SIPserverIP=", "SIPserverPort=5060", "NATcase=0", "Doors=1",
        "[Door 1]", "DoorName=Front gate", f"DoorPhoneIP={DOOR_ADDRESS}", f"DoorPhonePort={HTTP_PORT}",
        f"DoorPhoneKey={key}", "DoorPhoneCallNumber=250", f"ReleTone1={relay.url('/relay1')}", "CloseCall1=1",
        f"ReleTone2={relay.url('/fail')}", f"ReleTone3={relay.url('/slow')}", ""])


def history(sandbox):
    """(kind, outcome, doors) of every entry, oldest first."""
    return history_rows(sandbox, "kind, outcome, doors")


def main():
    things = Cleanup()
    try:
        sandbox = things.add(Sandbox(os.environ.get("QORIN_TEST_NAME", "test_relay_address")))
        relay = things.add(RelayServer())
        network = things.add(DoorNetwork())
        door = things.add(DoorPhone(network, "--sip-port", "5060", "--http-port", str(HTTP_PORT), "--relay", "1=*1#",
                                    "--softphone", f"{OFFICE_ADDRESS}:5060", "--video-size", "320x240", "--fps", "5"))
        with open(sandbox.path("data", "Qorin_office.ini"), "w") as f:
            f.write(settings_text(relay))
        os.chmod(sandbox.path("data", "Qorin_office.ini"), 0o600)

        step("the program starts and gets ready")
        program = things.add(Program(sandbox))
        program.wait_state("the ready window", lambda s: s["sip_ready"] and s["progress"] == 100)
        program.wait_state("three locks", lambda s: s["doors_enabled"][:3] == [True, True, True])

        step("the door phone rings and is answered")
        mark = door.out.mark()
        door.send("ring")
        program.wait_state("ringing", lambda s: s["call_state"] == 1)
        time.sleep(0.7)  # the buttons take clicks half a second after a ring
        program.do("click BtnCall")
        program.wait_state("talking", lambda s: s["call_state"] == 2)
        door.out.wait(r"^call \d+ connected$", STEP, mark)

        step("lock 1 opens by its web address, once, and the call goes on")
        program.do("click BtnDoor1")
        program.do("click BtnDoor1")  # a second click while the request runs sends nothing more
        state = program.wait_state("lock 1 opened", lambda s: s["door_states"][0] == OPENED, 10)
        assert state["call_state"] == 2, state
        assert relay.opened == ["/relay1"], relay.requests
        assert [r[0] for r in relay.requests] == ["/relay1", "/relay1"], relay.requests  # the challenge, the login
        time.sleep(2)  # "End the call" is ticked: for a DTMF relay the call would end now
        assert program.state()["call_state"] == 2
        assert door.count(r"^relay \d+ opened$") == 0, "a DTMF code reached the door phone"
        assert door.count(r"^call \d+ ended") == 0, "the call ended"
        program.do("click BtnCall")
        program.wait_state("no call", lambda s: s["call_state"] == 0, 30)

        step("with no call, lock 2 (500) and lock 3 (no answer) fail with their reasons shown")
        wait_until("lock 1 back", lambda: program.state()["door_states"][0] == "idle", 10)
        time.sleep(0.7)
        program.do("click BtnDoor2")
        state = program.wait_state("lock 2 failed", lambda s: s["door_states"][1] == FAILED, 10)
        assert state["label1"] == "The relay's address answered with an error" and state["label1_shown"], state
        program.do("click BtnDoor3")
        started = time.monotonic()
        state = program.wait_state("lock 3 failed", lambda s: s["door_states"][2] == FAILED, 15)
        assert 4 <= time.monotonic() - started <= 10, time.monotonic() - started
        assert state["label1"] == "The relay's address did not answer in time", state
        assert program.state()["call_state"] == 0

        step("the log shows no password, the history records all three")
        log = program.log()
        assert "Door 1 Open HTTP=" in log and "not opened: the relay's address answered with an error (HTTP 500)" in log
        key = base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
        assert PASSWORD not in log and key not in log and "secret7" not in log
        entries = wait_until("three entries in the history",
                             lambda: (h := history(sandbox)) and len(h) == 3 and h[2][2].endswith("timed-out") and h, 20)
        ring, failed, timed_out = entries
        assert ring[1] == ANSWERED_HERE and re.fullmatch(r"1,\d+,in", ring[2]), ring
        assert failed[0] == 1 and re.fullmatch(r"2,\d+,out,http-error", failed[2]), failed
        assert timed_out[0] == 1 and re.fullmatch(r"3,\d+,out,timed-out", timed_out[2]), timed_out

        program.terminate()
        program.wait_ended()
    finally:
        things.close()


if __name__ == "__main__":
    enter_namespaces()
    main()
    print("PASS")
