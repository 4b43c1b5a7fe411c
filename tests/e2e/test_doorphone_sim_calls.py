"""The simulator's SIP side against a real softphone: it rings, answers, hangs up, hears relay codes as
tones, and registers with a real SIP server. The softphone is Debian's linphonec and, when the build has
it, our own engine: both send DTMF as tones over G.711."""

import os
import re
import time
import unittest

from doorphone_sim_harness import (Cleanup, DebianPeer, Registrar, Simulator, TempFolder, free_udp_port,
                                   peer_kinds)


class CallsTest(unittest.TestCase):
    def setUp(self):
        self.things = Cleanup()
        self.addCleanup(self.things.close)
        self.dir = self.things.add(TempFolder())

    def start(self, peer_kind, *arguments):
        peer = self.things.add(peer_kind(os.path.join(self.dir.name, peer_kind.kind), free_udp_port()))
        sim = self.things.add(Simulator("--softphone", f"127.0.0.1:{peer.port}", *arguments))
        return peer, sim.ready()

    def test_rings_the_softphone_hears_a_relay_code_and_hangs_up(self):
        for peer_kind in peer_kinds():
            with self.subTest(peer_kind.kind):
                peer, sim = self.start(peer_kind, "--name", "Door 7", "--number", "270", "--relay", "4=4")
                sim.send("ring")
                sim.out.wait(rf"^call (\d+) calling sip:office@127\.0\.0\.1:{peer.port}$")
                caller = peer.incoming(0)
                # The caller's number and address as the softphone identifies a door phone by them.
                self.assertIn("<sip:270@127.0.0.1>", caller)
                self.assertIn('"Door 7"', caller)
                sim.out.wait(r"^call \d+ ringing$")

                peer.answer()
                peer.connected(0)
                sim.out.wait(r"^call \d+ connected$")
                # The door is opened within the call the door phone made.
                peer.send("4")
                sim.out.wait(r"^relay 4 opened$")
                mark = peer.out.mark()
                sim.send("hangup")
                peer.ended(mark)
                sim.out.wait(r"^call \d+ ended")
                self.assertEqual(sim.quit(), 0)

    def test_answers_and_opens_the_relay_whose_code_it_hears(self):
        for peer_kind in peer_kinds():
            with self.subTest(peer_kind.kind):
                peer, sim = self.start(peer_kind, "--relay", "1=*1#", "--relay", "2=22", "--relay", "3=A5")
                peer.call(sim.sip_port)
                peer.connected(0)
                sim.out.wait(r"^call (\d+) incoming from ")
                sim.out.wait(r"^call \d+ connected$")

                # Digits that are no code open nothing, and do not spoil a code that follows them.
                peer.send("99")
                sim.out.wait(r"^dtmf 9$")
                peer.send("*1#")
                sim.out.wait(r"^relay 1 opened$")
                peer.send("22")
                sim.out.wait(r"^relay 2 opened$")
                digits = "".join(line[5:] for line in sim.out.all if line.startswith("dtmf "))
                # A busy machine may hear one tone as two; the order of the tones is what must hold.
                self.assertEqual(re.sub(r"(.)\1+", r"\1", digits), "9*1#2")
                self.assertEqual([line for line in sim.out.all if line.startswith("relay ") and "opened" in line],
                                 ["relay 1 opened", "relay 2 opened"])

                peer.terminate()
                sim.out.wait(r"^call \d+ ended")
                self.assertEqual(sim.quit(), 0)

    def test_registers_and_rings_through_the_sip_server(self):
        registrar = self.things.add(Registrar(os.path.join(self.dir.name, "kamailio")))
        server = f"127.0.0.1:{registrar.port}"
        office = self.things.add(OfficeAccount(os.path.join(self.dir.name, "office"), registrar))
        sim = self.things.add(Simulator("--registrar", server, "--number", "250", "--sip-password",
                                        Registrar.DOOR_PASSWORD, "--softphone", Registrar.OFFICE_USER)).ready()
        sim.out.wait(rf"^sip: registered at sip:{server} as 250$")
        office.registered()
        sim.send("ring")
        outcome = sim.out.wait(r"^call \d+ (ringing|error.*|ended.*)$").group(1)
        self.assertEqual(outcome, "ringing", sim.out.dump())
        caller = office.incoming(0)
        self.assertIn("<sip:250@127.0.0.1>", caller)
        office.answer()
        sim.out.wait(r"^call \d+ connected$")
        sim.send("hangup")
        sim.out.wait(r"^call \d+ ended")
        self.assertEqual(sim.quit(), 0)


class OfficeAccount(DebianPeer):
    """Debian's linphonec registered at the SIP server with the softphone's account."""

    def __init__(self, folder, registrar):
        super().__init__(folder, free_udp_port())
        self.send(f"register sip:{Registrar.OFFICE_USER}@127.0.0.1:{registrar.port} "
                  f"sip:127.0.0.1:{registrar.port} {Registrar.OFFICE_PASSWORD}")
        self.registrar = registrar

    def registered(self):
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            mark = self.out.mark()
            self.send("proxy list")
            self.out.wait(r"registered: (yes|no)", start=mark)
            if self.out.find(r"registered: yes", mark):
                return
            time.sleep(0.5)
        raise AssertionError("the office account did not register:\n" + self.out.dump())


if __name__ == "__main__":
    unittest.main()
