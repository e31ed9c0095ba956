#!/usr/bin/env python3
""""Input Test" on a running device, opened with "loader open" over the TCP command line and worked
with the co-processor model's keys, encoder and switch: counts and switch moves change the back
display without leaving (the application pins itself on the desktop), a short Back clears
everything back to the first picture, a long Back leaves and unpins: the next switch move is the
desktop's again.

Usage: input_test_on_board.py <korvane-board> <korvane>
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from app_board import AppBoard, Checks, wait_for  # noqa: E402


def main():
    board, firmware = sys.argv[1:3]
    checks = Checks()
    with AppBoard(board, firmware) as app:
        checks.expect(app.open("input_test", "Input Test"), "the loader did not start Input Test")
        stopped = app.stopped_count()
        cleared = app.oled_main()

        def changes(action, what):
            before = app.oled_main()
            checks.expect(action(), f"{what} refused")
            checks.expect(wait_for(lambda: app.oled_main() != before), f"{what} did not change the back display")

        changes(lambda: app.click("ok"), "ok")
        changes(lambda: app.click("start"), "start")
        changes(lambda: app.encoder(-1), "encoder")
        changes(lambda: app.switch("apps"), "switch to apps")
        changes(lambda: app.switch("settings"), "switch to settings")
        checks.expect(app.stopped_count() == stopped, "a switch move ended the application")

        checks.expect(app.click("back"), "back refused")
        checks.expect(wait_for(lambda: app.oled_main() == cleared), "a short Back did not clear to the first picture")
        checks.expect(app.stopped_count() == stopped, "a short Back ended the application")

        checks.expect(app.click("back", hold_ms=700), "long back refused")
        checks.expect(wait_for(lambda: app.stopped_count() > stopped), "a long Back did not end the application")
        # Unpinned: the desktop answers the switch again (once it has started the position's
        # application in place of the one that left).
        wait_for(lambda: False, 1.5)
        starts = app.log_text().count("Starting ")
        app.switch("apps")
        checks.expect(wait_for(lambda: app.log_text().count("Starting ") > starts, 10),
                      "the desktop stayed pinned after the exit")
    return checks.report("Input Test on the board", app.device)


if __name__ == "__main__":
    sys.exit(main())
