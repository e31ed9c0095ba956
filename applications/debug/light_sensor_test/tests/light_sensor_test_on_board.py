#!/usr/bin/env python3
""""LightSensorTest" on a running device, opened with "loader open" over the TCP command line: the
back display follows the light set with the board's "light" command, and a short Back leaves.

Usage: light_sensor_test_on_board.py <korvane-board> <korvane>
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from app_board import AppBoard, Checks, wait_for  # noqa: E402


def main():
    board, firmware = sys.argv[1:3]
    checks = Checks()
    with AppBoard(board, firmware) as app:
        app.control(cmd="light", lux=100, ir_percent=20)
        checks.expect(app.open("light_sensor_test", "LightSensorTest"), "the loader did not start LightSensorTest")
        stopped = app.stopped_count()
        for lux in (2000, 5):
            before = app.oled_rows()
            checks.expect(app.control(cmd="light", lux=lux, ir_percent=20).get("ok"), "light refused")
            checks.expect(wait_for(lambda: app.oled_rows() != before, 5), f"the figures did not follow {lux} lux")
        checks.expect(app.click("back"), "back refused")
        checks.expect(wait_for(lambda: app.stopped_count() > stopped), "a short Back did not end the application")
    return checks.report("LightSensorTest on the board", app.device)


if __name__ == "__main__":
    sys.exit(main())
