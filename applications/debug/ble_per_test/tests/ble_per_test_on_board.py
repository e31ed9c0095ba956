#!/usr/bin/env python3
""""Ble PER Test" on a running device against the co-processor model's shell.

Settings are changed on the list; a long Start that cannot have the shell (an "sl_cli" session
holds it) or never hears "start_app:" fails and stays stopped, and the next one enters the test
again. A started test types its lines in order with the chosen values; the counters the shell
reports show on the back display, and text that is no report changes nothing. A short Back stops
the test, a second leaves: the shell gets "stop" and "exit" and the device restarts.

Usage: ble_per_test_on_board.py <korvane-board> <korvane>
With LV_GOLDEN_UPDATE=1 the golden is written instead of compared (look at it first).
"""
import os
import re
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from app_board import AppBoard, Checks, png_rows, wait_for  # noqa: E402

GOLDEN = os.path.join(os.environ.get("LV_GOLDEN_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                     "golden")), "ble_per_test_counters.png")
STARTED_LINES = ["channel 1", "phy_rate 1", "payload_len 32", "payload_type 0", "mode 1", "hopping 2",
                 "tx_power 127", "tx"]


def lit(rows):
    return [[value > 0 for value in row[:148]] for row in rows]


def main():
    board, firmware = sys.argv[1:3]
    checks = Checks()
    with AppBoard(board, firmware) as app:
        def radio():
            return app.control(cmd="radio_test")

        def count(pattern):
            return sum(1 for line in app.log_text().splitlines() if re.search(pattern, line))

        def long_start():
            checks.expect(app.long_click("start"), "start refused")

        checks.expect(radio().get("ok"), "the board has no radio_test command")
        checks.expect(app.open("ble_per_test", "Ble PER Test"), "the loader did not start Ble PER Test")
        time.sleep(1)

        # Mode Work: Continuous; Hopping: Random hopping; Channel: 2404. The first item has the focus.
        for steps, value_steps, logged in ((0, 1, "Mode work set: Continuous"), (2, 2, "Hopping set: Random hopping"),
                                           (1, 1, "Channel set: 2404")):
            checks.expect(app.edit_item(steps, value_steps), "a key was refused")
            checks.expect(wait_for(lambda: logged in app.log_text()), f"no {logged!r}")
        checks.expect("Mode work value: 1" in app.log_text() and "Channel value: 1" in app.log_text(),
                      "the values were not logged")

        # Another connection holds the co-processor's shell: the test does not start, the session lives.
        with app.device.session() as holder:
            holder.send(b"sl_cli\r")
            holder.read_until(b"917>: ", 10)
            long_start()
            checks.expect(wait_for(lambda: count(r"Init test failed") == 1, 10), "a held shell did not fail the start")
            holder.send(b"echo still here\r")
            checks.expect(b"still here" in holder.read_until(b"917>: ", 10), "the sl_cli session was harmed")
            holder.send(b"exit\r")
            time.sleep(1)

        # The shell never says "start_app:": the start fails after 5 s and the client goes.
        checks.expect(app.control(cmd="radio_test", fault="no_start_app").get("ok"), "no_start_app refused")
        began = time.monotonic()
        long_start()
        checks.expect(wait_for(lambda: count(r"Init test failed") == 2, 15), "no second \"Init test failed\"")
        checks.expect(time.monotonic() - began >= 4.5, "the start gave up before 5 s")
        checks.expect(wait_for(lambda: not app.control(cmd="coprocessor_shell")["running"], 10),
                      "the failed start left the shell attached")
        app.control(cmd="radio_test", fault="clear")

        # The next long Start enters the test again and types the settings.
        long_start()
        checks.expect(wait_for(lambda: count(r"Init test$") == 1, 15), "no \"Init test\" after clear")
        checks.expect(wait_for(lambda: radio().get("lines") == STARTED_LINES, 10),
                      f"the shell got {radio().get('lines')}")
        checks.expect(radio().get("test") == "ble_per_test" and radio().get("running"), f"the model: {radio()}")

        for line in ("x tx_dones: 12", "x tx_dones: 8", "x rssi: -40", "x rssi: -55"):
            app.control(cmd="radio_test", say=line)
        if os.environ.get("LV_GOLDEN_UPDATE") == "1":
            time.sleep(2)
            shutil.copyfile(app.oled()["png"], GOLDEN)
        want = lit(png_rows(GOLDEN))
        checks.expect(wait_for(lambda: lit(app.oled_rows()) == want, 10),
                      f"the counters differ from {GOLDEN}: see {app.oled()['png']}")

        # Text that is no report: an unknown key, a word for a number, 10 kB in one line.
        for line in ("x tx_done: 5", "x tx_dones: abc", "x tx_dones: 99999999999", "z" * 10240):
            app.control(cmd="radio_test", say=line)
        time.sleep(1.5)
        checks.expect(lit(app.oled_rows()) == want, "text that is no report changed the counters")

        stopped = app.stopped_count()
        app.click("back")
        checks.expect(wait_for(lambda: radio().get("lines", [])[-1:] == ["stop"] and not radio()["running"], 10),
                      f"a short Back did not stop the test: {radio()}")
        checks.expect(app.stopped_count() == stopped, "the first short Back left the application")

        hellos = app.control(cmd="status")["firmware"]["hellos"]
        app.click("back")
        # The model keeps the lines it took across the co-processor's reset.
        checks.expect(wait_for(lambda: radio().get("lines", [])[-2:] == ["stop", "exit"], 10),
                      f"the second short Back did not send stop and exit: {radio()}")
        checks.expect(wait_for(lambda: app.control(cmd="status")["firmware"]["hellos"] > hellos, 30),
                      "leaving did not restart the firmware")
        checks.expect("Exit test" in app.log_text(), "no \"Exit test\"")
    return checks.report("Ble PER Test on the board", app.device)


if __name__ == "__main__":
    sys.exit(main())
