#!/usr/bin/env python3
"""Several desks, one door, measured: the registrar, the door-phone simulator and N instances of the program (each
on a machine of its own in private namespaces, as the end-to-end test runs them) take R rings, each answered by
the next desk in turn. Prints the medians of
  - the ring spread: from the first to the last desk showing the ring, and
  - answer to ready: from the answering desk sending its answer (its call button beeps half a second first) to
    the last other desk back to ready.
The windows are read through the test hook in rounds a few milliseconds apart; the figures include that polling.

Usage (after building): bench/bench_several_desks.py [--rings 10] [--desks 5]
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tests", "e2e"))

from program_harness import Cleanup, enter_namespaces  # noqa: E402
from test_several_desks import Office, ready  # noqa: E402


def milliseconds(values):
    return (f"median {statistics.median(values) * 1000:.0f} ms "
            f"(min {min(values) * 1000:.0f}, max {max(values) * 1000:.0f})")


def bench(rings, desks):
    things = Cleanup()
    try:
        office = Office(things, desks)
        # A round of reading five windows takes about a millisecond: the figures' resolution.
        office.poll_interval = 0.001
        spreads, readies, firsts = [], [], []
        for ring in range(rings):
            shown = office.ring()
            spreads.append(max(shown.values()) - min(shown.values()))
            firsts.append(min(shown.values()))
            answering = office.desks[ring % desks]
            others = [d for d in office.desks if d is not answering]
            answering.do("click BtnCall")  # returns when the answer has been sent, after the beep
            answered = time.monotonic()
            back = office.watch(lambda d, s: ready(s), others, "the other desks ready")
            office.watch(lambda d, s: s["call_state"] == 2, [answering], "the answer")
            readies.append(max(back.values()) - answered)
            answering.do("click BtnCall")
            office.watch(lambda d, s: ready(s), office.desks, "every desk ready")
            time.sleep(1)
        print(f"{desks} desks, {rings} rings:")
        print(f"  door phone's ring command to the first desk showing the ring: {milliseconds(firsts)}")
        print(f"  ring spread, first to last desk showing the ring: {milliseconds(spreads)}")
        print(f"  answer on one desk to the last other desk ready:  {milliseconds(readies)}")
    finally:
        things.close()


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rings", type=int, default=10)
    parser.add_argument("--desks", type=int, default=5)
    args = parser.parse_args()
    enter_namespaces()
    bench(args.rings, args.desks)
