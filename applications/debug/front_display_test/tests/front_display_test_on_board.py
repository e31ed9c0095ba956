#!/usr/bin/env python3
""""FrontDisplayTest" on a running device, opened with "loader open" over the TCP command line and
worked with the co-processor model's keys and encoder: the front matrix's picture of Chess, Frame
and Gradient against goldens (by their lit pixels, since the automatic brightness may still
ramp), the encoder turned down from "Red" to "White", a long Start that cuts the matrix's supply
for good, and Back.

Usage: front_display_test_on_board.py <korvane-board> <korvane>
With LV_GOLDEN_UPDATE=1 the goldens are written instead of compared (look at them first).
"""
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from app_board import AppBoard, Checks, png_pixels, wait_for  # noqa: E402

GOLDEN_DIR = os.environ.get("LV_GOLDEN_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden"))
UPDATE = os.environ.get("LV_GOLDEN_UPDATE") == "1"


def lit(pixels, columns=None):
    width, height, channels, rows = pixels
    return [[any(row[x * channels:(x + 1) * channels]) for x in range(columns or width)] for row in rows]


def channels_lit(pixels):
    """Which of red, green and blue any pixel shows."""
    width, height, channels, rows = pixels
    return tuple(any(row[x * channels + c] for row in rows for x in range(width)) for c in range(3))


def main():
    board, firmware = sys.argv[1:3]
    checks = Checks()
    with AppBoard(board, firmware) as app:
        def golden(name, columns=None):
            path = os.path.join(GOLDEN_DIR, name + ".png")
            if UPDATE:
                time.sleep(1)
                os.makedirs(GOLDEN_DIR, exist_ok=True)
                shutil.copyfile(app.front()["png"], path)
                return
            want = lit(png_pixels(path), columns)
            checks.expect(wait_for(lambda: lit(app.front_pixels(), columns) == want, 5),
                          f"the front matrix differs from {path}: see {app.front()['png']}")

        def step(key):
            """One click; returns once the back display names its effect, so that clicks never
            overtake each other on a loaded machine."""
            before = app.oled_main()
            checks.expect(app.click(key, pause=0), f"{key} refused")
            checks.expect(wait_for(lambda: app.oled_main() != before, 5), f"{key} changed nothing")

        checks.expect(app.open("front_display_test", "FrontDisplayTest"), "the loader did not start FrontDisplayTest")
        golden("chess")
        checks.expect(wait_for(lambda: channels_lit(app.front_pixels()) == (True, False, False)), "Chess is not red")
        checks.expect(app.encoder(-1), "encoder refused")
        checks.expect(wait_for(lambda: channels_lit(app.front_pixels()) == (True, True, True)),
                      "Down from Red did not select White")
        for _ in range(6):
            step("ok")
        golden("frame")
        step("start")
        # The dimmest columns at the right may be dark at a low display brightness.
        golden("gradient", columns=36)
        _, _, channels, rows = app.front_pixels()
        reds = [rows[8][x * channels] for x in range(72)]
        checks.expect(reds[0] > reds[70] and all(a >= b for a, b in zip(reds, reds[1:])),
                      f"the gradient does not fade from left to right: {reds}")

        checks.expect(app.click("start", hold_ms=700), "long start refused")
        checks.expect(wait_for(lambda: not app.front().get("supply_on", True)), "long Start left the supply on")
        checks.expect(wait_for(lambda: not any(any(row) for row in app.front_pixels()[3])),
                      "the matrix is lit without its supply")
        checks.expect(app.click("ok"), "ok refused")
        time.sleep(1)
        checks.expect(not app.front().get("supply_on", True), "the supply came back")
        checks.expect(not any(any(row) for row in app.front_pixels()[3]), "the matrix lit again")

        stopped = app.stopped_count()
        checks.expect(app.click("back"), "back refused")
        checks.expect(wait_for(lambda: app.stopped_count() > stopped), "Back did not end the application")
    return checks.report("FrontDisplayTest on the board", app.device)


if __name__ == "__main__":
    sys.exit(main())
