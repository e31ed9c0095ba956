#!/usr/bin/env python3
"""The desktop on a running device: "loader open gui_test" over the TCP command line runs the
switch sequence on the front panel (the running picture fades to black, then the new one is wiped
in), and a switch move to a position whose application is missing, while "message" is missing
too, logs the failure once and the device keeps serving.

Usage: desktop_on_board.py <korvane-board> <korvane>
"""
import os
import re
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "tests"))
from device_session import Checks, Device, png_pixels  # noqa: E402

FAILED_MESSAGE = re.compile(r"\[Desktop\].*Error starting app: Application \"message\" not found")


def lit_columns(pixels):
    width, height, channels, rows = pixels
    return {x for row in rows for x in range(width) if any(row[x * channels:(x + 1) * channels])}


def wait_for(condition, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def main():
    board, firmware = sys.argv[1:3]
    checks = Checks()
    with Device(board, firmware) as device:

        def front():
            return lit_columns(png_pixels(device.control({"cmd": "front"})["png"]))

        def count(pattern):
            return len(re.findall(pattern, device.log_text()))

        try:
            with device.session() as cli:
                device.wait_desktop_settled()
                cli.run("loader open gui_test")
                checks.expect(wait_for(lambda: len(front()) > 0, 20), "Gui Test never showed on the front panel")
                time.sleep(1.0)
                shown = front()

                # Opened again: the sequence stops it and starts it anew. Sampled as fast as the
                # board answers, from before the command is sent: the black stretch lasts only the
                # fade and the settling time (about 100 ms), and on a loaded machine the command's
                # answer can come after it.
                starts = count(r"Starting Gui Test")
                samples = []
                stop = threading.Event()

                def sample():
                    while not stop.is_set():
                        samples.append(front())

                sampler = threading.Thread(target=sample)
                sampler.start()
                try:
                    cli.run("loader open gui_test")
                    wait_for(lambda: count(r"Starting Gui Test") > starts and len(samples) > 3
                             and samples[-1] == shown, 20)
                finally:
                    stop.set()
                    sampler.join()
                checks.expect(any(not s for s in samples), "the front panel never went black during the switch")
                after_black = samples[next((i for i, s in enumerate(samples) if not s), len(samples)):]
                checks.expect(any(s and s != shown for s in after_black),
                              f"no partly wiped picture after the black one ({len(samples)} samples)")
                checks.expect(wait_for(lambda: front() == shown, 10), "Gui Test did not come back whole")

                # A position whose application is missing: the desktop asks for "message", which
                # is missing as well. That failure is logged once, not retried.
                if count(FAILED_MESSAGE) > 0:
                    failures = count(FAILED_MESSAGE)
                    missing = count(r"\[Loader\].*Status \[\d+\]: Application \"apps_menu\" not found")
                    device.control({"cmd": "switch", "position": "apps"})
                    if wait_for(lambda: count(r"Application \"apps_menu\" not found") > missing, 20):
                        checks.expect(wait_for(lambda: count(FAILED_MESSAGE) == failures + 1, 10),
                                      "the failed start of \"message\" was not logged")
                        time.sleep(1.5)
                        checks.expect(count(FAILED_MESSAGE) == failures + 1, "the failure was logged more than once")
                    lines = cli.run("uptime")
                    checks.expect(any("Uptime:" in line for line in lines),
                                  f"the device stopped serving: {lines}")
                checks.expect(device.control({"cmd": "status"})["firmware"]["running"], "the firmware stopped")
        except (OSError, ValueError, KeyError, TimeoutError, ConnectionError) as error:
            checks.expect(False, f"{type(error).__name__}: {error}")
    return checks.report("desktop_on_board", device)


if __name__ == "__main__":
    sys.exit(main())
