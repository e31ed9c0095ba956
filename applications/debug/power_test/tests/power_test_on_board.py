#!/usr/bin/env python3
""""Power" on a running device, opened with "loader open" over the TCP command line and worked with
the co-processor model's keys and encoder: the figures follow the board's battery and USB
settings; Ok in the figures whitens the front matrix; Back goes from the white matrix to the
figures, to the menu and out; a burst of keys while the figures tick leaves the GUI working;
"Off" (with USB unplugged) switches the board's power off.

Usage: power_test_on_board.py <korvane-board> <korvane>
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from app_board import AppBoard, Checks, wait_for  # noqa: E402


def all_lit(pixels):
    width, height, channels, rows = pixels
    return all(all(row[x * channels + c] > 0 for c in range(3) for x in range(width)) for row in rows)


def main():
    board, firmware = sys.argv[1:3]
    checks = Checks()
    with AppBoard(board, firmware) as app:
        app.control(cmd="battery", present=1, voltage_mv=3700, current_ma=0, charge=50)
        app.control(cmd="usb", state="plug", vbus_mv=5000)

        def open_info():
            checks.expect(app.open("power_test", "Power"), "the loader did not start Power")
            menu = app.oled_main()
            checks.expect(app.encoder(2), "encoder refused")  # Off, Reboot, Info
            checks.expect(app.click("ok"), "ok refused")
            checks.expect(wait_for(lambda: app.oled_main() != menu), "Ok on Info did not show the figures")
            return menu

        def follows(setting, what):
            before = app.oled_main()
            app.control(**setting)
            checks.expect(wait_for(lambda: app.oled_main() != before, 10), f"the figures did not follow {what}")

        menu = open_info()
        stopped = app.stopped_count()
        follows({"cmd": "battery", "voltage_mv": 4100}, "the battery's voltage")
        follows({"cmd": "usb", "state": "unplug"}, "the USB unplug")
        follows({"cmd": "usb", "state": "plug", "vbus_mv": 5000}, "the USB plug")

        checks.expect(app.click("ok"), "ok refused")
        checks.expect(wait_for(lambda: all_lit(app.front_pixels())), "Ok in the figures did not whiten the matrix")
        checks.expect(app.click("back"), "back refused")
        checks.expect(wait_for(lambda: not all_lit(app.front_pixels())), "Back from the white matrix left it white")
        checks.expect(app.stopped_count() == stopped, "Back from the white matrix ended the application")

        # Keys as fast as they come while the figures tick: the GUI must keep working.
        for i in range(40):
            app.control(cmd="key", key="ok" if i % 2 == 0 else "back", action="click", hold_ms=10)
        time.sleep(2)
        checks.expect(app.stopped_count() <= stopped + 1, "the burst ended more than one application")
        if app.stopped_count() == stopped:
            # Whatever scene the burst left, Back leads out of it.
            for _ in range(3):
                if app.stopped_count() > stopped:
                    break
                app.click("back", pause=0.5)
        checks.expect(wait_for(lambda: app.stopped_count() > stopped), "after the burst Back no longer leads out")

        # The scenes one by one: white matrix -> figures -> menu -> out. Counted from the start,
        # since the start stops what the desktop ran meanwhile.
        open_info()
        stopped = app.stopped_count()
        checks.expect(app.click("ok"), "ok refused")
        checks.expect(wait_for(lambda: all_lit(app.front_pixels())), "Ok in the figures did not whiten the matrix")
        checks.expect(app.click("back"), "back refused")
        checks.expect(wait_for(lambda: not all_lit(app.front_pixels())), "Back from the white matrix")
        checks.expect(app.click("back"), "back refused")
        checks.expect(wait_for(lambda: app.oled_main() == menu), "the second Back did not return to the menu")
        checks.expect(app.stopped_count() == stopped, "Back from the figures ended the application")
        checks.expect(app.click("back"), "back refused")
        checks.expect(wait_for(lambda: app.stopped_count() > stopped), "the third Back did not leave")

        # "Off", the first item, with USB unplugged.
        app.control(cmd="usb", state="unplug")
        checks.expect(app.open("power_test", "Power"), "the loader did not start Power again")
        checks.expect(app.click("ok"), "ok refused")
        checks.expect(wait_for(lambda: not app.control(cmd="status")["firmware"]["running"], 15),
                      "Off did not switch the firmware off")
    return checks.report("Power on the board", app.device)


if __name__ == "__main__":
    sys.exit(main())
