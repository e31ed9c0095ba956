#!/usr/bin/env python3
""""WiFi Adaptive Test" on a running device without a Wi-Fi connection: it asks for one and sends
nothing, and a short Back leaves it.

Usage: wifi_adaptive_test_on_board.py <korvane-board> <korvane>
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from app_board import AppBoard, Checks, wait_for  # noqa: E402


def main():
    board, firmware = sys.argv[1:3]
    checks = Checks()
    with AppBoard(board, firmware) as app:
        blank = app.oled_main()
        checks.expect(app.open("wifi_adaptive_test", "WiFi Adaptive Test"), "the loader did not start it")
        checks.expect(wait_for(lambda: app.oled_main() != blank, 10), "the back display did not change")
        stopped = app.stopped_count()
        app.click("back")
        checks.expect(wait_for(lambda: app.stopped_count() > stopped, 10), "a short Back did not leave")
        checks.expect("Worker started" not in app.log_text(), "a worker started without a connection")
    return checks.report("WiFi Adaptive Test on the board", app.device)


if __name__ == "__main__":
    sys.exit(main())
