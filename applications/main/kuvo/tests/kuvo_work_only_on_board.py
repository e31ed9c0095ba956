#!/usr/bin/env python3
"""The work-only setting and the Infinite timer on a running device: on the second switch
position the custom profile as it comes (Infinite, work phases only, theme "keep_out") starts at
once, the status lights turn red, the theme's amber hazard tape fills the front display and no
warning says the theme is missing, no countdown sound is asked for, and the front display goes
dark while paused;
on the main position with work-only set, the front display is dark during the rest.

Usage: kuvo_work_only_on_board.py <korvane-board> <korvane>
"""
import sys

from kuvo_board import GREEN, RED, Checks, Device, Timer, interval, seed_profile, wait_for
from kuvo_sounds import Sounds

# The "keep_out" theme's stripes and letters light about 470 of the 1152 pixels in amber; the
# built-in Infinite picture has none.
KEEP_OUT_AMBER = 300


def amber_pixels(picture):
    return sum(1 for row in picture for r, g, b in row if b == 0 and 0 < g < r)


def main():
    board, firmware = sys.argv[1:3]
    checks = Checks()
    with Device(board, firmware) as device:
        timer = Timer(device)
        sounds = Sounds(timer)
        checks.expect(timer.start_screen(), "the main position did not start the timer application")
        timer.switch("custom")
        checks.expect(timer.wait_log(r"\[Loader\] Starting Kuvo\s*$", 2), "the second position did not start the timer application")
        checks.expect(timer.start_scene_lit(), "the custom Start scene left the front display dark")
        timer.click("ok")
        checks.expect(timer.wait_timer_log("Started", 1), "Ok did not start the custom timer")
        checks.expect(timer.wait_lights(RED), f"lights in the Infinite work phase: {timer.lights()}")
        checks.expect(wait_for(lambda: timer.snapshot_type() == "INFINITE"), f"not an Infinite timer: {timer.snapshot()}")
        checks.expect(wait_for(lambda: not timer.front_dark()), "the front display is dark while working")
        checks.expect(wait_for(lambda: amber_pixels(timer.front()) > KEEP_OUT_AMBER),
                      f"the \"keep_out\" theme does not show: {amber_pixels(timer.front())} amber pixels")
        checks.expect(timer.count(r"\[W\]\[Kuvo\] Setting default theme") == 0, "the custom profile's theme is missing")
        checks.expect(sounds.quiet_for(4.0), f"countdown sounds in Infinite mode: {sounds.countdowns()}")
        timer.click("start")
        checks.expect(timer.wait_timer_log("Paused", 1), "Start did not pause")
        checks.expect(wait_for(timer.front_dark), "with work-only, the front display is lit while paused")
        timer.click("start")
        checks.expect(timer.wait_timer_log("Resumed", 1), "Start did not resume")
        checks.expect(wait_for(lambda: not timer.front_dark()), "the front display stays dark after resuming")
        sounds.close()
    first = checks.report("kuvo_work_only_on_board (custom, Infinite)", device)

    checks = Checks()
    with Device(board, firmware) as device:
        seed_profile(device, interval(5, 5, 2), demo=True, work_only=True)
        timer = Timer(device)
        checks.expect(timer.start_screen(), "the main position did not start the timer application")
        checks.expect(timer.start_scene_lit(), "the Start scene left the front display dark")
        timer.click("ok")
        checks.expect(timer.wait_timer_log("Started", 1), "Ok did not start the timer")
        checks.expect(wait_for(lambda: not timer.front_dark()), "the front display is dark while working")
        timer.click("ok")
        checks.expect(timer.wait_timer_log("Skipped", 1), "Ok did not skip into the rest")
        checks.expect(timer.wait_lights(GREEN), f"lights in the rest: {timer.lights()}")
        checks.expect(wait_for(timer.front_dark), "with work-only, the front display is lit while resting")
    second = checks.report("kuvo_work_only_on_board (main, rest)", device)
    return first or second


if __name__ == "__main__":
    sys.exit(main())
