#!/usr/bin/env python3
""""BackDisplayTest" on a running device, opened with "loader open" over the TCP command line and
worked with the co-processor model's keys and encoder (a step up is the Up key, the next grey): the back
display's picture of a few patterns against goldens, the gradients' stripe rule at the darkest
greys, Ok from the last pattern back to "Fill", the grey's brightness on the front display
(100 % and 0 %, against goldens by their lit pixels), and Back.

Usage: back_display_test_on_board.py <korvane-board> <korvane>
With LV_GOLDEN_UPDATE=1 the goldens are written instead of compared (look at them first).
"""
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from app_board import AppBoard, Checks, png_pixels, png_rows, wait_for  # noqa: E402

GOLDEN_DIR = os.environ.get("LV_GOLDEN_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden"))
UPDATE = os.environ.get("LV_GOLDEN_UPDATE") == "1"
WIDTH, HEIGHT = 160, 80


def shown(level):
    """What the panel shows for an 8-bit grey: it keeps the high four bits."""
    return (level >> 4) * 17


def grey(index):
    return 255 - 17 * index


def stripes(columns):
    """A picture whose column x shows columns(x)."""
    return [[columns(x) for x in range(WIDTH)] for _ in range(HEIGHT)]


def lit(pixels):
    width, height, channels, rows = pixels
    return [[any(row[x * channels:(x + 1) * channels]) for x in range(width)] for row in rows]


def main():
    board, firmware = sys.argv[1:3]
    checks = Checks()
    with AppBoard(board, firmware) as app:
        def oled_is(picture, what, timeout=5):
            checks.expect(wait_for(lambda: app.oled_rows() == picture, timeout), f"{what}: see {app.oled()['png']}")

        def oled_golden(name):
            path = os.path.join(GOLDEN_DIR, name + ".png")
            wait_for(lambda: False, 0.3)
            if UPDATE:
                os.makedirs(GOLDEN_DIR, exist_ok=True)
                shutil.copyfile(app.oled()["png"], path)
            else:
                oled_is(png_rows(path), f"the back display differs from {path}")

        def front_golden(name):
            path = os.path.join(GOLDEN_DIR, name + ".png")
            if UPDATE:
                wait_for(lambda: False, 0.5)
                os.makedirs(GOLDEN_DIR, exist_ok=True)
                shutil.copyfile(app.front()["png"], path)
            else:
                want = lit(png_pixels(path))
                checks.expect(wait_for(lambda: lit(app.front_pixels()) == want, 5),
                              f"the front display differs from {path}: see {app.front()['png']}")

        def step(action, what):
            """One input; returns once the front label shows its effect, so that inputs never
            overtake each other on a loaded machine."""
            before = lit(app.front_pixels())
            checks.expect(action(), f"{what} refused")
            checks.expect(wait_for(lambda: lit(app.front_pixels()) != before, 5), f"{what} changed nothing")

        def clicks(key, count):
            for _ in range(count):
                step(lambda: app.click(key, pause=0), key)

        def turn(steps):
            for _ in range(abs(steps)):
                step(lambda: app.encoder(1 if steps > 0 else -1, pause=0), f"encoder {steps}")

        checks.expect(app.open("back_display_test", "BackDisplayTest"), "the loader did not start BackDisplayTest")
        # Pattern 0 ("Fill") in grey 0 (white) covers the whole panel, the status bar's column too.
        oled_is(stripes(lambda x: 255), "Fill in white")
        front_golden("front_white_fill")

        clicks("ok", 2)
        oled_golden("checker")
        clicks("ok", 1)
        oled_golden("gradient_h")
        clicks("ok", 3)
        oled_golden("gradient_vr")

        # Down from grey 0 is grey 15 (black, "0%"): the reverse gradients draw no stripe.
        turn(-1)
        oled_is(stripes(lambda x: 0), "Gradient VR in grey 15")
        front_golden("front_black_gradient_vr")
        clicks("ok", 12)  # on to Gradient HR (5), through the end of the list
        oled_is(stripes(lambda x: 0), "Gradient HR in grey 15")
        # Grey 14: Gradient HR keeps only stripe 0 (white), Gradient H stripes 14 and 15.
        turn(-1)
        oled_is(stripes(lambda x: 255 if x < 10 else 0), "Gradient HR in grey 14")
        clicks("ok", 11)
        oled_is(stripes(lambda x: shown(grey(14)) if 140 <= x < 150 else 0), "Gradient H in grey 14")
        turn(2)  # grey 15, then round to grey 0
        clicks("ok", 9)  # Tearing H, the last pattern
        checks.expect(wait_for(lambda: app.oled_rows() != stripes(lambda x: 255)), "Tearing H fills the panel")
        clicks("ok", 1)
        oled_is(stripes(lambda x: 255), "Ok from Tearing H: not Fill")
        front_golden("front_white_fill")

        stopped = app.stopped_count()
        checks.expect(app.click("back"), "back refused")
        checks.expect(wait_for(lambda: app.stopped_count() > stopped), "Back did not end the application")
        checks.expect(wait_for(lambda: app.oled_rows() != stripes(lambda x: 255)), "the pattern stayed on the panel")
    return checks.report("BackDisplayTest on the board", app.device)


if __name__ == "__main__":
    sys.exit(main())
