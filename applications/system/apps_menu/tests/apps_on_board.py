#!/usr/bin/env python3
"""The applications position on a running device (board and firmware), worked with the
co-processor model's switch and keys: the menu's title card and list, choosing the clock, the
full clock showing the device's local time (set with "date"), the remembered choice reopening the
full clock, Back from there to the clock's start screen, "Show seconds" turned on in Setup (saved
at once, shown by the full clock), Back on to the list, a damaged remembered
choice, and the message screen opened with "loader open".

Pictures are compared by their lit pixels, give or take a few: the automatic brightness still
ramps up after start.

Usage: apps_on_board.py <korvane-board> <korvane> [--update-goldens]
"""
import json
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "services", "cli",
                                "tests"))
from device_session import Checks, Device, png_pixels, settled  # noqa: E402

GOLDEN_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
MENU_SETTINGS = "ext/apps_data/apps_menu/settings.json"
CLOCK_SETTINGS = "ext/apps_data/clock/settings.json"


def lit(path):
    """The picture as rows of 0/1: which pixels are lit at all."""
    width, height, channels, rows = png_pixels(path)
    return [[1 if any(row[x * channels:x * channels + min(channels, 3)]) else 0 for x in range(width)]
            for row in rows]


def same(a, b, tolerance=6):
    """Equal but for a few pixels: the faintest edges of the small fonts come and go with the
    brightness."""
    if len(a) != len(b) or any(len(x) != len(y) for x, y in zip(a, b)):
        return False
    return sum(p != q for x, y in zip(a, b) for p, q in zip(x, y)) <= tolerance


def wait_for(condition, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return False


def main():
    board, firmware = sys.argv[1:3]
    update = "--update-goldens" in sys.argv
    checks = Checks()
    with Device(board, firmware) as device:
        def front():
            return lit(device.control({"cmd": "front"})["png"])

        def oled():
            return lit(device.control({"cmd": "oled"})["png"])

        # Each input is given time to take effect, so that none overtakes the one before.
        def key(name):
            device.click(name)
            time.sleep(0.5)

        def encoder(steps):
            device.control({"cmd": "encoder", "steps": steps})
            time.sleep(0.5)

        def clock_setting(name):
            try:
                with open(device.card(CLOCK_SETTINGS)) as f:
                    return json.load(f)["values"][name]
            except (OSError, ValueError, KeyError):
                return None

        def switch(position):
            device.control({"cmd": "switch", "position": position})

        def starts(name):
            return len(re.findall(r"\[Loader\].*Starting " + re.escape(name) + r"$", device.log_text(), re.M))

        def wait_starts(name, count):
            return wait_for(lambda: starts(name) >= count)

        def show(picture):
            return "\n".join("".join(".#"[v] for v in row) for row in picture)

        def golden(name, picture, write=True):
            path = os.path.join(GOLDEN_DIR, name + ".json")
            if update and write:
                with open(path, "w") as f:
                    f.write("[\n" + ",\n".join(json.dumps("".join(map(str, row))) for row in picture) + "\n]\n")
                print(show(picture))
                return True
            with open(path) as f:
                expected = [[int(c) for c in row] for row in json.load(f)]
            return same(expected, picture)

        def remembered():
            with open(device.card(MENU_SETTINGS)) as f:
                return json.load(f)["values"]["active_application"]

        with device.session() as cli:
            device.wait_desktop_settled()
            switch("apps")
            checks.expect(wait_starts("AppsMenu", 1), "the applications position did not start the menu")
            title = settled(front)
            checks.expect(any(map(any, title)), "no title card on the front display")
            checks.expect(any(map(any, oled())), "no title card on the back display")
            key("ok")
            checks.expect(wait_for(lambda: not same(front(), title)), "Ok did not open the list")
            key("ok")
            checks.expect(wait_starts("Clock", 1), "Ok on the list did not start the clock")
            checks.expect(wait_for(lambda: remembered() == "clock"), "the choice was not saved")

            cli.run("date 2030-01-07T09:05:00Z")
            start_screen = settled(front)
            key("start")
            time.sleep(1.5)
            full = settled(front)
            checks.expect(golden("full_clock_0905", full), "the full clock does not show 09:05 with the date:\n" + show(full))
            checks.expect(not same(full, start_screen), "Start did not open the full clock")

            # Away and back: the remembered clock opens full screen at once.
            switch("kuvo")
            time.sleep(0.5)
            switch("apps")
            checks.expect(wait_starts("Clock", 2), "coming back did not reopen the clock")
            checks.expect(starts("AppsMenu") == 2, "the menu should have handed over to the clock")
            checks.expect(wait_for(lambda: same(settled(front), full)), "the clock did not reopen full screen")

            # Back: the start screen; Back again: the list, the choice forgotten.
            key("back")
            checks.expect(wait_for(lambda: same(settled(front), start_screen)),
                          f"Back did not show the start screen\n{show(start_screen)}\nbut\n{show(front())}")
            checks.expect(starts("AppsMenu") == 2, "Back on the full clock left the clock")
            # Setup: "Show seconds" on is saved at once, and the full clock shows the seconds.
            encoder(1)
            key("ok")
            checks.expect(wait_for(lambda: not same(front(), start_screen)), "Ok on Setup did not open the list")
            encoder(1)
            key("ok")
            encoder(1)
            checks.expect(wait_for(lambda: clock_setting("show_seconds") is True), "\"Show seconds\" was not saved")
            key("ok")
            key("back")
            checks.expect(wait_for(lambda: same(settled(front), start_screen)), "Back on Setup did not return")
            key("start")
            time.sleep(1.5)
            with_seconds = settled(front)
            checks.expect(not same(with_seconds, full), "the full clock shows no seconds")
            checks.expect(sum(map(sum, with_seconds)) > sum(map(sum, full)), "the full clock shows no more than before")
            key("back")
            checks.expect(wait_for(lambda: same(settled(front), start_screen)), "Back did not show the start screen again")

            key("back")
            checks.expect(wait_starts("AppsMenu", 3), "Back on the start screen did not return to the menu")
            checks.expect(wait_for(lambda: remembered() == ""), "the choice was not forgotten")
            checks.expect(wait_for(lambda: not same(settled(front), title)), "the menu did not show the list")

            # The next visit shows the title card.
            switch("kuvo")
            time.sleep(0.5)
            switch("apps")
            checks.expect(wait_starts("AppsMenu", 4), "the next visit did not start the menu")
            checks.expect(starts("Clock") == 2, "the next visit reopened the clock")

            # A damaged choice shows the menu instead of failing to start for good.
            switch("kuvo")
            time.sleep(0.5)
            with open(device.card(MENU_SETTINGS), "w") as f:
                f.write('{"version":1,"values":{"active_application":"nosuchapp"}}')
            switch("apps")
            checks.expect(wait_starts("AppsMenu", 5), "a damaged choice did not start the menu")
            time.sleep(1.0)
            checks.expect("nosuchapp" not in device.log_text(), "the damaged choice was started")
            checks.expect(remembered() == "", "the damaged choice was not repaired")

            # The message screen through the desktop.
            cli.run("loader open Message")
            checks.expect(wait_starts("Message", 1), "Message did not start")
            hello = settled(front)
            checks.expect(golden("message_hello_there", hello), "without a text: not \"Hello There\":\n" + show(hello))
            key("back")
            checks.expect(wait_starts("AppsMenu", 6), "Back on the message did not bring back the switch's application")
            cli.run("loader open Message Card pulled")
            checks.expect(wait_starts("Message", 2), "Message with a text did not start")
            with_text = settled(front)
            checks.expect(any(map(any, with_text)), "the text is not shown")
            checks.expect(not same(with_text, hello), "the text was not the one given")
    return checks.report("apps_on_board", device)


if __name__ == "__main__":
    sys.exit(main())
