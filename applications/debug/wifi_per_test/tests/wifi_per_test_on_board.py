#!/usr/bin/env python3
""""WiFi PER Test" on a running device against the co-processor model's shell: Rx types
"rx 1000" and Tx "tx_start" after the settings, the rate "5.5" arrives as it is, the receive
counters the shell reports show on the back display, a stop types "tx_stop" and "exit", and
leaving does not restart the device.

Usage: wifi_per_test_on_board.py <korvane-board> <korvane>
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from app_board import AppBoard, Checks, wait_for  # noqa: E402

RX_LINES = ["set_power 127", "set_rate 5.5", "set_channel 1", "set_mode burst", "rx 1000"]
TX_LINES = ["set_power 127", "set_rate 5.5", "set_channel 1", "set_mode burst", "tx_start"]


def main():
    board, firmware = sys.argv[1:3]
    checks = Checks()
    with AppBoard(board, firmware) as app:
        def radio():
            return app.control(cmd="radio_test")

        def long_start():
            checks.expect(app.long_click("start"), "start refused")

        def edit(focus_steps, value_steps, logged):
            checks.expect(app.edit_item(focus_steps, value_steps), "a key was refused")
            checks.expect(wait_for(lambda: logged in app.log_text()), f"no {logged!r}")

        checks.expect(app.open("wifi_per_test", "WiFi PER Test"), "the loader did not start WiFi PER Test")
        time.sleep(1)
        edit(1, 1, "Mode set: Rx")
        edit(3, -2, "Rate set: 5.5")

        app.control(cmd="radio_test", report_ms=200)
        long_start()
        checks.expect(wait_for(lambda: radio().get("lines") == RX_LINES, 15), f"Rx: the shell got {radio()}")
        checks.expect(wait_for(lambda: "Start test" in app.log_text(), 5), "no \"Start test\"")
        first = app.oled_main()
        checks.expect(wait_for(lambda: app.oled_main() != first, 10), "the reported counters did not show")
        app.control(cmd="radio_test", report_ms=0)

        def client_stops():
            return app.log_text().count("[WifiPerCli] \x1b[0mStop")

        # A long Start stops the running test: the shell is left, and the list takes keys again
        # once the client has gone.
        long_start()
        checks.expect(wait_for(lambda: radio().get("test") == "" and client_stops() == 1, 10),
                      f"the stop did not leave the shell's test: {radio()}")
        checks.expect(radio().get("lines", [])[-2:] == ["tx_stop", "exit"], f"the stop typed {radio().get('lines')}")
        time.sleep(0.5)
        edit(-3, -1, "Mode set: Tx")
        long_start()
        checks.expect(wait_for(lambda: radio().get("lines") == TX_LINES, 15), f"Tx: the shell got {radio()}")

        stopped = app.stopped_count()
        hellos = app.control(cmd="status")["firmware"]["hellos"]
        app.click("back")
        checks.expect(wait_for(lambda: client_stops() == 2, 10), "a short Back did not stop")
        time.sleep(0.5)
        checks.expect(wait_for(lambda: not app.control(cmd="coprocessor_shell")["running"], 10),
                      "the stop did not end the shell")
        checks.expect(app.stopped_count() == stopped, "the first short Back left the application")
        app.click("back")
        checks.expect(wait_for(lambda: app.stopped_count() > stopped, 10), "a second short Back did not leave")
        time.sleep(2)
        checks.expect(app.control(cmd="status")["firmware"]["hellos"] == hellos, "leaving restarted the firmware")
    return checks.report("WiFi PER Test on the board", app.device)


if __name__ == "__main__":
    sys.exit(main())
