#!/usr/bin/env python3
""""Gui Test" on a running device: opened with "loader open gui_test" over the TCP command line,
"Power" and "Time" edited with the encoder and the Ok key, each change in the log, the front
panel's picture against its golden while "Time" is edited, and the Back rule: Back while editing
ends the edit and logs the value, a second Back closes the application.

Usage: gui_test_on_board.py <korvane-board> <korvane> <korvane-ctl>
With LV_GOLDEN_UPDATE=1 the golden is written instead of compared (look at it first).
"""
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "services", "cli", "tests"))
from device_session import Checks, Device, png_pixels  # noqa: E402

GOLDEN = os.path.join(os.environ.get("LV_GOLDEN_DIR", os.path.dirname(os.path.abspath(__file__))),
                      "gui_test_front.png")


def lit(pixels):
    """Which pixels of a picture are on, whatever their brightness."""
    width, height, channels, rows = pixels
    return [[any(row[x * channels:(x + 1) * channels]) for x in range(width)] for row in rows]


def ctl(ctl_path, board_dir, *args):
    result = subprocess.run([ctl_path, "--dir", board_dir, *args], capture_output=True, text=True, timeout=30)
    return json.loads(result.stdout or "{}")


def wait_for(condition, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


def main():
    board, firmware, ctl_path = sys.argv[1:4]
    checks = Checks()
    with Device(board, firmware) as device:
        board_dir = os.path.join(device.folder, "board")

        def logged(line, times=1):
            return device.log_text().count(line) >= times

        def front_png():
            return ctl(ctl_path, board_dir, "front").get("png", "")

        def press(*args):
            """One input; returns once the front panel shows its effect, so inputs never overtake
            each other on their way through the co-processor and the input service."""
            before = png_pixels(front_png())
            reply = ctl(ctl_path, board_dir, *args)
            checks.expect(reply.get("ok"), f"{args}: {reply}")
            checks.expect(wait_for(lambda: png_pixels(front_png()) != before, 10), f"{args} changed nothing")

        try:
            with device.session() as cli:
                device.wait_desktop_settled()
                reply = cli.run_raw("loader open gui_test").decode(errors="replace")
                checks.expect("Failed" not in reply, f"loader open: {reply!r}")
                checks.expect(wait_for(lambda: logged("Starting Gui Test")), "the loader did not start Gui Test")
                checks.expect(wait_for(lambda: any(any(row) for row in png_pixels(front_png())[3]), 10),
                              "the list did not show on the front panel")

                # Mode, Channel, Power: two steps down the list, then edit.
                press("encoder", "steps=1")
                press("encoder", "steps=1")
                press("key", "key=ok", "action=click")
                press("encoder", "steps=1")
                checks.expect(wait_for(lambda: logged("Power set: 2")), "no \"Power set: 2\"")
                press("key", "key=ok", "action=click")
                # Data Rate, Time.
                press("encoder", "steps=1")
                press("encoder", "steps=1")
                press("key", "key=ok", "action=click")
                press("encoder", "steps=1")
                checks.expect(wait_for(lambda: logged("Time set: 0:05")), "no \"Time set: 0:05\"")

                if os.environ.get("LV_GOLDEN_UPDATE") == "1":
                    time.sleep(1)
                    shutil.copyfile(front_png(), GOLDEN)
                else:
                    # The panel's picture follows the automatic brightness, which still ramps
                    # up during the first seconds: the lit pixels are what the list shows.
                    want = lit(png_pixels(GOLDEN))
                    matched = wait_for(lambda: lit(png_pixels(front_png())) == want, 10)
                    checks.expect(matched, f"the front panel differs from {GOLDEN}: see {front_png()}")

                # "Power On" ended before: only stops after it count.
                stopped = device.log_text().count("Application stopped")
                press("key", "key=back", "action=click")
                checks.expect(wait_for(lambda: logged("Time set: 0:05", 2)),
                              "Back while editing did not log the value")
                time.sleep(0.5)
                checks.expect(not logged("Application stopped", stopped + 1),
                              "the first Back closed the application")
                press("key", "key=back", "action=click")
                checks.expect(wait_for(lambda: logged("Application stopped", stopped + 1)),
                              "the second Back did not close it")
                checks.expect(wait_for(lambda: lit(png_pixels(front_png())) != lit(png_pixels(GOLDEN)), 10),
                              "the list stayed on the front panel")
        except (OSError, ValueError, KeyError, TimeoutError, ConnectionError) as error:
            checks.expect(False, f"{type(error).__name__}: {error}")
        return checks.report("Gui Test on the board", device)


if __name__ == "__main__":
    sys.exit(main())
