#!/usr/bin/env python3
"""The timer on the main position of the mode switch, worked by keys and encoder on a running
device with the profile it comes with (Interval, 20 minutes of work, 5 of rest, 3 cycles): the
Start scene on both displays; Ok opens the overview, which gives way to a running work phase
after 2.25 s (status lights red); Start pauses (lights off) and resumes; the encoder moves the
time left up and down on the 5-minute grid; Ok skips into the rest (lights green); Back while
paused resumes, Back while running stops the timer and brings the Start scene back.

Usage: kuvo_run_on_board.py <korvane-board> <korvane>
"""
import sys
import time

from kuvo_board import GREEN, RED, Checks, Device, Timer, wait_for

STATUS_BAR = 12  # the back display's right-hand column belongs to the status bar, not to the timer


def back_picture(timer):
    """Which pixels of the back display are lit (its grey levels follow the automatic brightness),
    as the rows that hold any: the Start scene's first layout sits 2 pixels lower than the one it
    comes back to, so only what it shows is compared, not where."""
    rows = [[1 if pixel else 0 for pixel in row[:-STATUS_BAR]] for row in timer.oled()]
    return [row for row in rows if any(row)]


def left_ms(timer):
    snapshot = timer.snapshot() or {}
    return snapshot.get("current_interval_time_left_ms")


def main():
    board, firmware = sys.argv[1:3]
    checks = Checks()
    with Device(board, firmware) as device:
        timer = Timer(device)
        checks.expect(timer.start_screen(), "the main position did not start the timer application")
        # The Start scene draws its menus once the application has built them.
        checks.expect(timer.start_scene_lit(), "the Start scene left the front display dark")
        checks.expect(wait_for(lambda: timer.lit(back_picture(timer)) > 0), "the Start scene left the back display dark")
        time.sleep(1.0)
        start_back = back_picture(timer)
        checks.expect(timer.lights() == "off", f"lights before the start: {timer.lights()}")

        clicked = time.monotonic()
        timer.click("ok")
        checks.expect(timer.wait_timer_log("Started", 1), "Ok on Start did not start the timer")
        overview = time.monotonic() - clicked
        checks.expect(2.0 <= overview <= 6.0, f"the overview lasted {overview:.2f} s, not 2.25 s")
        checks.expect(timer.wait_lights(RED), f"lights in work: {timer.lights()}")
        # The service writes its snapshot after it has announced the start.
        def work_saved():
            saved = timer.snapshot() or {}
            return saved.get("type") == "INTERVAL" and saved.get("current_interval") == 0
        checks.expect(wait_for(work_saved), f"the saved snapshot is no work phase: {timer.snapshot()}")

        timer.click("start")
        checks.expect(timer.wait_timer_log("Paused", 1), "Start did not pause")
        checks.expect(timer.wait_lights("off"), f"lights while paused: {timer.lights()}")
        checks.expect(wait_for(lambda: (timer.snapshot() or {}).get("is_paused") is True), "the pause was not saved")
        timer.click("start")
        checks.expect(timer.wait_timer_log("Resumed", 1), "Start did not resume")
        checks.expect(timer.wait_lights(RED), f"lights after resuming: {timer.lights()}")

        # Up onto the next multiple of 5 minutes (or 5 minutes more when already on one), down
        # onto the multiple below what is left then.
        checks.expect(wait_for(lambda: (timer.snapshot() or {}).get("is_paused") is False), "the resume was not saved")
        before = left_ms(timer)
        timer.turn(1)
        checks.expect(timer.wait_timer_log("Interval override", 1), "the encoder did not add time")
        plus = (before // 300000 + 1) * 300000
        checks.expect(wait_for(lambda: left_ms(timer) == plus), f"time left after +5 from {before} ms: {left_ms(timer)} ms")
        timer.turn(-1)
        checks.expect(timer.wait_timer_log("Interval override", 2), "the encoder did not take time off")
        checks.expect(wait_for(lambda: left_ms(timer) == plus - 300000), f"time left after -5 from {plus} ms: {left_ms(timer)} ms")

        timer.click("ok")
        checks.expect(timer.wait_timer_log("Skipped", 1), "Ok did not skip the work phase")
        checks.expect(timer.wait_lights(GREEN), f"lights in the rest: {timer.lights()}")
        checks.expect(wait_for(lambda: (timer.snapshot() or {}).get("current_interval") == 1),
                      f"the skip was not saved: {timer.snapshot()}")

        timer.click("start")
        checks.expect(timer.wait_timer_log("Paused", 2), "Start did not pause the rest")
        checks.expect(timer.wait_lights("off"), f"lights while the rest is paused: {timer.lights()}")
        timer.click("back")
        checks.expect(timer.wait_timer_log("Resumed", 2), "Back while paused did not resume")
        checks.expect(timer.wait_lights(GREEN), f"lights after Back resumed the rest: {timer.lights()}")
        checks.expect(timer.timer_logs("Stopped") == 0, "Back while paused stopped the timer")

        timer.click("back")
        checks.expect(timer.wait_timer_log("Stopped", 1), "Back while running did not stop the timer")
        checks.expect(timer.wait_lights("off"), f"lights after stopping: {timer.lights()}")
        checks.expect(wait_for(lambda: timer.snapshot_type() == "NOT_STARTED"), f"the stop was not saved: {timer.snapshot()}")
        checks.expect(wait_for(lambda: back_picture(timer) == start_back, timeout=10),
                      "the back display does not show the Start scene again")
        checks.expect(timer.count(r"\[Loader\] Starting Kuvo\s*$") == 1, "the application was started anew")
    return checks.report("kuvo_run_on_board", device)


if __name__ == "__main__":
    sys.exit(main())
