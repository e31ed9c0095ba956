#!/usr/bin/env python3
"""A Simple timer run to its end on a running device, in demo mode (a 5-minute timer lasts about
13 s): Ok starts it without the overview, the lights are red while it runs, and its end plays
three ticks and the finish sound one second apart and turns the lights off.

Usage: kuvo_simple_on_board.py <korvane-board> <korvane>
"""
import sys

from kuvo_board import DEMO_PHASE_S, Checks, Device, Timer, seed_profile, wait_for
from kuvo_sounds import Sounds


def main():
    board, firmware = sys.argv[1:3]
    checks = Checks()
    with Device(board, firmware) as device:
        seed_profile(device, {"type": "SIMPLE", "total_time_ms": 5 * 60000}, demo=True)
        timer = Timer(device)
        sounds = Sounds(timer)
        timer.start_work(checks)
        checks.expect(wait_for(lambda: timer.snapshot_type() == "SIMPLE"), f"the start was not saved: {timer.snapshot()}")
        checks.expect(timer.wait_log(r"\[KuvoTimer\] State change: Work -> \w+", 1, DEMO_PHASE_S), "the timer did not end")
        checks.expect(timer.wait_lights("off"), f"lights after the end: {timer.lights()}")
        checks.lines("sounds at the end", sounds.phase_end_problems(1), unwanted=[r"."])
        sounds.close()
    return checks.report("kuvo_simple_on_board", device)


if __name__ == "__main__":
    sys.exit(main())
