#!/usr/bin/env python3
"""The status bar on a running device: the column appears at the right edge of the OLED's
picture, and USB and battery changes made on the board show in it.

Usage: status_bar_on_board.py <korvane-board> <korvane>
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "tests"))
from device_session import Checks, Device, png_rows  # noqa: E402

COLUMN = 148  # the status bar's first column on the 160-wide panel
GAUGE_TOP = 50  # the battery gauge and its figure sit below this row


def column(device):
    reply = device.control({"cmd": "oled"})
    return [row[COLUMN:] for row in png_rows(reply["png"])]


def eventually(device, condition, seconds=30):
    """The column once `condition` holds for it, or None."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        picture = column(device)
        if condition(picture):
            return picture
        time.sleep(0.2)
    return None


def settled(device, still=2.0, seconds=30):
    """The column once it has not changed for `still` seconds: the radios' icons change on their
    own while their services start, and a picture taken meanwhile is no baseline."""
    deadline = time.monotonic() + seconds
    picture, since = column(device), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.2)
        now = column(device)
        if now != picture:
            picture, since = now, time.monotonic()
        elif time.monotonic() - since >= still:
            break
    return picture


def main():
    board, firmware = sys.argv[1:3]
    checks = Checks()
    with Device(board, firmware) as device:
        device.session().close()  # the board and the firmware are up
        device.control({"cmd": "usb", "state": "unplug"})
        device.control({"cmd": "battery", "present": 1, "voltage_mv": 3800, "current_ma": 0, "charge": 50})
        gauge = eventually(device, lambda p: any(any(row) for row in p[GAUGE_TOP:]))
        checks.expect(gauge is not None, "no battery gauge at the bottom of the status bar")
        if gauge is not None:
            start = settled(device)
            plugged = eventually(device, lambda p: p[:GAUGE_TOP] != start[:GAUGE_TOP],
                                 seconds=30) if device.control({"cmd": "usb", "state": "plug"}).get("ok") else None
            checks.expect(plugged is not None, "plugging USB did not show in the status bar")
            device.control({"cmd": "usb", "state": "unplug"})
            back = eventually(device, lambda p: p[:GAUGE_TOP] == start[:GAUGE_TOP])
            checks.expect(back is not None, "unplugging USB did not take its icon away")
            now = column(device)
            # The charge estimate only falls at rest: a lower voltage without current lowers it.
            device.control({"cmd": "battery", "present": 1, "voltage_mv": 3500, "current_ma": 0, "charge": 20})
            charged = eventually(device, lambda p: p[GAUGE_TOP:] != now[GAUGE_TOP:], seconds=60)
            checks.expect(charged is not None, "a battery change did not show in the gauge")
        return checks.report("the status bar on the board", device)


if __name__ == "__main__":
    sys.exit(main())
