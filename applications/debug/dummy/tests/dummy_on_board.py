#!/usr/bin/env python3
""""Dummy" on a running device, opened with "loader open" over the TCP command line and worked with
the co-processor model's keys: started with an argument a short Back does not end it; started
without one it does; a short Start without "/ext/audio/test.snd" plays nothing and the
application keeps running; with the file it plays; a switch move ends it.

Usage: dummy_on_board.py <korvane-board> <korvane>
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "services", "cli", "tests"))
from device_session import Checks, Device  # noqa: E402


def click(device, name):
    return device.click(name)


def wait_for(condition, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


def open_dummy(device, cli, command):
    """Opens Dummy through the desktop and waits until it runs (the desktop first stops what the
    switch position started)."""
    before = device.log_text().count("Starting Dummy")
    cli.run(command)
    return wait_for(lambda: device.log_text().count("Starting Dummy") > before)


def main():
    board, firmware = sys.argv[1:3]
    checks = Checks()
    with Device(board, firmware) as device:
        with device.session() as cli:
            device.wait_desktop_settled()
            sound = device.card("ext/audio/test.snd")
            if os.path.exists(sound):
                os.remove(sound)
            # With an argument Back does not leave.
            # A Dummy that ends is followed by the switch position's application, so whether it
            # ended is read from the loader's log.
            def returned():
                return device.log_text().count("App returned")

            checks.expect(open_dummy(device, cli, "loader open Dummy hello"), "Dummy hello did not start")
            time.sleep(0.5)
            before = returned()
            checks.expect(click(device, "back"), "back refused")
            time.sleep(1.0)
            checks.expect(returned() == before, "with an argument: Back ended the application")

            # A switch move does: the desktop replaces it.
            cli.run("loader open Dummy hello")
            time.sleep(0.5)
            stopped = device.log_text().count("Application stopped")
            checks.expect(device.control({"cmd": "switch", "position": "apps"}).get("ok"), "switch refused")
            deadline = time.monotonic() + 10
            while device.log_text().count("Application stopped") == stopped and time.monotonic() < deadline:
                time.sleep(0.1)
            checks.expect(device.log_text().count("Application stopped") > stopped, "a switch move did not end Dummy")

            # Without one it does. Before that, Start without the file plays nothing and the
            # application keeps running; with the file it plays.
            checks.expect(open_dummy(device, cli, "loader open Dummy"), "Dummy did not start")
            time.sleep(0.5)
            click(device, "start")
            time.sleep(1.0)
            checks.expect("Call audio_enable()" not in device.log_text(), "Start stopped the system")
            checks.expect(device.control({"cmd": "status"})["firmware"]["running"], "the firmware stopped")
            os.makedirs(os.path.dirname(sound), exist_ok=True)
            with open(sound, "wb") as f:
                f.write(b"\x00\x10" * 8820)  # 0.2 s
            before = device.control({"cmd": "amplifier"})["frames"]
            click(device, "start")
            time.sleep(1.5)
            checks.expect(device.control({"cmd": "amplifier"})["frames"] - before >= 8820, "Start did not play the file")
            before = returned()
            click(device, "back")
            checks.expect(wait_for(lambda: returned() > before), "without an argument: Back did not end the application")
    return checks.report("dummy_on_board", device)


if __name__ == "__main__":
    sys.exit(main())
