#!/usr/bin/env python3
"""A 2-cycle Interval timer without autostart run to its end on a running device, in demo mode
(a 5-minute phase, the shortest a profile may hold, lasts about 13 s): each phase end plays three
ticks and the finish sound one second apart and turns the status lights off; the next phase waits,
paused, until Start (Progress, then Next); the rest is green, the work red; after the last work
phase Ending, then Finish with "session_completed.snd", heard once; Start there finalizes
("/data/state.json" NOT_STARTED) and the Start scene returns.

The sounds are told apart by their samples in the amplifier's capture.

Usage: kuvo_interval_on_board.py <korvane-board> <korvane>
"""
import sys

from kuvo_board import DEMO_PHASE_S, GREEN, RED, Checks, Device, Timer, interval, seed_profile, wait_for
from kuvo_sounds import COMPLETED, Sounds


def main():
    board, firmware = sys.argv[1:3]
    checks = Checks()
    with Device(board, firmware) as device:
        seed_profile(device, interval(5, 5, 2), demo=True)
        timer = Timer(device)
        sounds = Sounds(timer)
        timer.start_work(checks)

        phases = [(1, GREEN, "rest"), (2, RED, "last work")]
        for number, (index, colour, name) in enumerate(phases, start=1):
            checks.expect(timer.wait_log(r"\[KuvoTimer\] State change: \w+ -> \w+", number + 1, DEMO_PHASE_S),
                          f"phase {index - 1} did not end")
            checks.expect(timer.wait_lights("off"), f"lights after phase {index - 1} ended: {timer.lights()}")
            checks.lines(f"sounds at the end of phase {index - 1}", sounds.phase_end_problems(number), unwanted=[r"."])
            # Progress for 2 s, then Next, which waits for Start: the timer stays paused meanwhile
            # (time alone moved it on, so nothing new is saved until Start).
            resumed = timer.timer_logs("Resumed")
            before_next = timer.front()
            checks.expect(wait_for(lambda: timer.front() != before_next, 10), "the front display stays still after a phase end")
            checks.expect(not wait_for(lambda: timer.timer_logs("Resumed") > resumed, 3),
                          f"the {name} began without Start")
            timer.click("start")
            checks.expect(timer.wait_timer_log("Resumed", resumed + 1), f"Start on Next did not begin the {name}")
            checks.expect(timer.wait_lights(colour), f"lights in the {name}: {timer.lights()}")
            checks.expect(wait_for(lambda: (timer.snapshot() or {}).get("current_interval") == index),
                          f"the {name} was not saved: {timer.snapshot()}")

        checks.expect(timer.wait_log(r"\[KuvoTimer\] State change: Work -> Idle", 1, DEMO_PHASE_S), "the last work phase did not end")
        checks.expect(timer.wait_lights("off"), f"lights after the last phase: {timer.lights()}")
        checks.lines("sounds at the end of the last phase", sounds.phase_end_problems(len(phases) + 1), unwanted=[r"."])
        # Ending plays its summary and its own animation, then Finish; Start hurries it along.
        if not sounds.completed(1, timeout=10):
            timer.click("start")
        checks.expect(sounds.completed(1), "Finish did not play \"session_completed.snd\"")
        heard = sounds.played()
        checks.expect([name for name, _ in heard][-1:] == [COMPLETED], f"the session sound was not heard last: {heard}")
        checks.expect(timer.snapshot_type() == "INTERVAL", f"the session was finalized before Start: {timer.snapshot()}")
        timer.click("start")
        checks.expect(timer.wait_timer_log("Finalized", 1), "Start on Finish did not finalize")
        checks.expect(wait_for(lambda: timer.snapshot_type() == "NOT_STARTED"), f"the finalized state was not saved: {timer.snapshot()}")
        checks.expect(timer.lights() == "off", f"lights after the session: {timer.lights()}")
        checks.expect(timer.count(r"\[KuvoTimer\] Stopped\s*$") == 0, "the session was stopped instead of finished")
        checks.expect(sounds.completed_count() == 1, f"the session sound played more than once: {sounds.played()}")
        sounds.close()
    return checks.report("kuvo_interval_on_board", device)


if __name__ == "__main__":
    sys.exit(main())
