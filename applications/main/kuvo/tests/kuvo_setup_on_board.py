#!/usr/bin/env python3
"""Setup on a running device, by keys and encoder: Timer values and the Smart home switch edited
there are saved, outlive a reset and are what the next run uses; the theme picked in SetupTheme
colours the Work phase; once the theme's file is gone the application falls back with "Setting
default theme" and the Work phase takes the built-in colours.

Usage: kuvo_setup_on_board.py <korvane-board> <korvane>
"""
import json
import os
import shutil
import sys
import time

from kuvo_board import Checks, Device, Timer, interval, seed_profile, wait_for

THEMES = "ext/apps_assets/kuvo/themes"
THEME = "tide"  # its animation is blue; the built-in Work indicator is red


def press(timer, *keys):
    """Keys for the widget shown; paced so that a loaded machine takes them one by one."""
    for key in keys:
        if key in ("up", "down"):
            timer.turn(1 if key == "up" else -1)  # the encoder is the device's up and down
        else:
            timer.click(key)
        time.sleep(0.3)


def settle(timer):
    """Waits until the back display stops moving (a scene's slide has ended)."""
    last = timer.oled()
    for _ in range(60):
        time.sleep(0.3)
        now = timer.oled()
        if now == last:
            return
        last = now


def open_page(timer, *keys):
    """Keys that lead to another scene: waits until it shows and has settled."""
    before = timer.oled()
    press(timer, *keys)
    wait_for(lambda: timer.oled() != before, 10)
    settle(timer)


def slot(timer):
    """The slot's application configuration and timer configuration as saved on the card."""
    profile = (timer.preset() or {}).get("profile", {})
    try:
        return profile.get("app_config", {}), json.loads(profile.get("timer_config") or "{}")
    except ValueError:
        return {}, {}


def work_tint(timer):
    """Lit front pixels during a couple of seconds of Work: (blue over red, red over blue)."""
    blue = red = 0
    for _ in range(10):
        for row in timer.front():
            for r, _, b in row:
                blue += b > r
                red += r > b
        time.sleep(0.2)
    return blue, red


def start_work(timer, starts):
    timer.click("ok")
    started = timer.wait_timer_log("Started", starts)
    time.sleep(1.5)  # the overview's transition into Work has its own colours
    return started


def main():
    board, firmware = sys.argv[1:3]
    checks = Checks()
    with Device(board, firmware) as device:
        seed_profile(device, interval(5, 5, 2))
        timer = Timer(device)
        checks.expect(timer.start_screen(), "the main position did not start the timer application")
        # One theme of the card's own besides the built-in one, so that one step picks it.
        for name in os.listdir(device.card(THEMES)):
            if name != THEME:
                shutil.rmtree(device.card(os.path.join(THEMES, name)))
        settle(timer)

        open_page(timer, "up", "ok")  # Start scene: Setup
        open_page(timer, "ok")  # Timer
        press(timer, "up", "ok", "up", "ok")  # Work: 5 -> 10 minutes
        open_page(timer, "back")
        checks.expect(wait_for(lambda: slot(timer)[1].get("interval_work_ms") == 600000, 10),
                      f"the Work time edited in Setup was not saved: {slot(timer)}")
        open_page(timer, "up", "ok")  # Theme
        open_page(timer, "up", "ok")
        checks.expect(wait_for(lambda: slot(timer)[0].get("theme_name") == THEME, 10),
                      f"the theme picked was not saved: {slot(timer)}")
        open_page(timer, "up", "ok")  # Smart home
        press(timer, "ok", "down", "ok")
        open_page(timer, "back")
        checks.expect(wait_for(lambda: slot(timer)[0].get("is_smart_home_enabled") is False, 10),
                      f"Smart home switched off in Setup was not saved: {slot(timer)}")
        open_page(timer, "back")

        checks.expect(start_work(timer, 1), "Ok did not start the timer")
        blue, red = work_tint(timer)
        checks.expect(blue > red, f"Work does not show the picked theme: {blue} bluish, {red} reddish pixels")
        checks.expect(timer.count("Setting default theme") == 0, "the picked theme could not be read")
        timer.click("back")
        checks.expect(timer.wait_timer_log("Stopped", 1), "Back did not stop the timer")
        # The stop reaches the card just after its log line; a reset before that restores Work.
        checks.expect(wait_for(lambda: timer.snapshot_type() == "NOT_STARTED"), f"the stop was not saved: {timer.snapshot()}")

        theme_dir = device.card(os.path.join(THEMES, THEME))
        for name in os.listdir(theme_dir):
            if name != "theme.json":
                os.remove(os.path.join(theme_dir, name))
        saved = slot(timer)
        starts = timer.count(r"\[Loader\] Starting Kuvo\s*$")
        device.control({"cmd": "reset"})
        checks.expect(wait_for(lambda: timer.count(r"\[Loader\] Starting Kuvo\s*$") > starts, 60),
                      "the timer application did not start after the reset")
        checks.expect(timer.wait_log("Setting default theme", 1, 20), "a theme without its file was not replaced")
        checks.expect(slot(timer) == saved, f"the slot changed over the reset: {saved} -> {slot(timer)}")
        settle(timer)

        checks.expect(start_work(timer, 2), "Ok did not start the timer after the reset")
        run = wait_for(lambda: timer.snapshot_type() == "INTERVAL" and timer.snapshot()) or {}
        checks.expect(run.get("interval_settings", {}).get("interval_work_ms") == 600000,
                      f"the run after the reset ignores the Work time set: {run}")
        checks.expect(run.get("kuvo_bar_settings", {}).get("trigger_smart_home") is False,
                      f"the run after the reset ignores Smart home off: {run}")
        blue, red = work_tint(timer)
        checks.expect(red > blue, f"Work without the theme's file is not the built-in one: {blue} bluish, {red} reddish")
    return checks.report("kuvo_setup_on_board", device)


if __name__ == "__main__":
    sys.exit(main())
