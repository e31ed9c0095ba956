#!/usr/bin/env python3
"""A running work phase outlives a reset and a power cut on a running device: the timer
application comes back by itself with the status lights red and the time the device was down
counted off, also when the switch was moved to the applications position while the device was
off; moving the switch away stops the timer, and after the next reset it stays stopped.

Usage: kuvo_restore_on_board.py <korvane-board> <korvane>
"""
import sys
import time

from kuvo_board import RED, Checks, Device, Timer, wait_for

TOLERANCE_MS = 3000  # whole seconds are counted, and the snapshot is taken a moment after the key


def kuvo_starts(timer):
    return timer.count(r"\[Loader\] Starting Kuvo\s*$")


def main():
    board, firmware = sys.argv[1:3]
    checks = Checks()
    with Device(board, firmware) as device:
        timer = Timer(device)
        checks.expect(timer.start_screen(), "the main position did not start the timer application")
        checks.expect(timer.start_scene_lit(), "the Start scene left the front display dark")
        timer.click("ok")
        checks.expect(timer.wait_timer_log("Started", 1), "Ok did not start the timer")
        checks.expect(timer.wait_lights(RED), f"lights in work: {timer.lights()}")
        checks.expect(wait_for(lambda: timer.snapshot_type() == "INTERVAL"), "the start was not saved")
        saved = timer.snapshot()
        saved_at = time.monotonic()

        pauses = 0
        for name, interrupt in (("reset", lambda: device.control({"cmd": "reset"})),
                                ("power cut", lambda: (device.control({"cmd": "power", "state": "off"}),
                                                       time.sleep(2.0),
                                                       device.control({"cmd": "power", "state": "on"})))):
            starts = kuvo_starts(timer)
            interrupt()
            checks.expect(wait_for(lambda: kuvo_starts(timer) > starts, 60), f"after a {name}: the application did not come back")
            checks.expect(timer.wait_lights(RED, 30), f"after a {name}: lights {timer.lights()}")
            time.sleep(1.0)
            checks.expect(kuvo_starts(timer) == starts + 1, f"after a {name}: the timer's application was replaced")
            # A pause saves what is left: everything since the first snapshot is counted off.
            timer.click("start")
            pauses += 1
            checks.expect(timer.wait_timer_log("Paused", pauses), f"after a {name}: Start did not pause")
            checks.expect(wait_for(lambda: (timer.snapshot() or {}).get("is_paused") is True), f"after a {name}: no pause saved")
            gone_ms = (time.monotonic() - saved_at) * 1000
            left = timer.snapshot().get("current_interval_time_left_ms", 0)
            expected = saved["current_interval_time_left_ms"] - gone_ms
            checks.expect(abs(left - expected) <= TOLERANCE_MS,
                          f"after a {name}: {left} ms left, {expected:.0f} expected")
            timer.click("start")
            checks.expect(timer.wait_timer_log("Resumed", pauses), f"after a {name}: Start did not resume")
            checks.expect(timer.wait_lights(RED), f"after a {name}, resumed: lights {timer.lights()}")
            # Changes close together are saved up to 250 ms apart: the next cut comes after that.
            checks.expect(wait_for(lambda: (timer.snapshot() or {}).get("is_paused") is False),
                          f"after a {name}: the resume was not saved")

        # The switch moved to the applications position while the device was off: the running timer
        # still comes back, and the desktop does not replace it with the position's menu.
        starts = kuvo_starts(timer)
        menus = timer.count(r"\[Loader\] Starting AppsMenu\s*$")
        device.control({"cmd": "power", "state": "off"})
        time.sleep(1.0)
        timer.switch("apps")
        device.control({"cmd": "power", "state": "on"})
        checks.expect(wait_for(lambda: kuvo_starts(timer) > starts, 60),
                      "on the applications position the application did not come back")
        checks.expect(timer.wait_lights(RED, 30), f"on the applications position: lights {timer.lights()}")
        time.sleep(1.0)
        checks.expect(kuvo_starts(timer) == starts + 1 and timer.count(r"\[Loader\] Starting AppsMenu\s*$") == menus,
                      "on the applications position the timer's application was replaced")
        checks.expect(timer.switch("kuvo"), "the switch did not move back to the timer position")
        time.sleep(1.0)

        # Away from the timer position: stopped, and still stopped after a reset.
        timer.switch("apps")
        checks.expect(timer.wait_timer_log("Stopped", 1), "moving the switch away did not stop the timer")
        checks.expect(timer.wait_lights("off"), f"lights after the switch moved away: {timer.lights()}")
        checks.expect(wait_for(lambda: timer.snapshot_type() == "NOT_STARTED"), f"the stop was not saved: {timer.snapshot()}")
        menus = timer.count(r"\[Loader\] Starting AppsMenu\s*$")
        starts = kuvo_starts(timer)
        device.control({"cmd": "reset"})
        checks.expect(timer.wait_log(r"\[Loader\] Starting AppsMenu\s*$", menus + 1, 60),
                      "after the reset the applications position's menu did not start")
        time.sleep(2.0)
        checks.expect(kuvo_starts(timer) == starts, "the stopped timer came back after a reset")
        checks.expect(timer.lights() == "off", f"lights after the reset: {timer.lights()}")
    return checks.report("kuvo_restore_on_board", device)


if __name__ == "__main__":
    sys.exit(main())
