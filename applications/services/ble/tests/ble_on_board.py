#!/usr/bin/env python3
"""Bluetooth LE on a running device (board and firmware): the co-processor's radio is initialised
and named at start, advertises after boot once the setting says so, a central connecting shows
in the status bar, the GATT values follow the device information and the power, and the bonds
outlast a firmware reset and a board restart.

Usage: ble_on_board.py <korvane-board> <korvane>
"""
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "tests"))
from device_session import Checks, Device, png_rows  # noqa: E402

SETTINGS = os.path.join("ext", "apps_data", "ble", "settings.json")
CENTRAL = "AA:BB:CC:00:11:22"
COLUMN = 148  # the status bar's first column on the 160-wide panel
ICON_ROWS = 10  # the Bluetooth LE icon: the column's top padding (2) and its 8 rows


def eventually(probe, condition, seconds=30):
    """The probe's value once `condition` holds for it, or None."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = probe()
        if condition(value):
            return value
        time.sleep(0.2)
    return None


def ble_status(device):
    return device.control({"cmd": "ble_status"})


def icon(device):
    reply = device.control({"cmd": "oled"})
    return [row[COLUMN:] for row in png_rows(reply["png"])[:ICON_ROWS]]


def stable_icon(device):
    first = icon(device)
    time.sleep(1)
    return first if icon(device) == first else None


def read(device, service, characteristic):
    return device.control({"cmd": "ble_read", "service": service, "characteristic": characteristic})


def restart_board(device):
    """Stops the board (and its firmware) and starts it again on the same folder."""
    device.process.terminate()
    device.process.wait(timeout=30)
    env = dict(os.environ, KORVANE_CLI_PORT=str(device.port), **device.env)
    device.process = subprocess.Popen(
        [device.board, "--dir", os.path.join(device.folder, "board"), "--firmware", device.firmware],
        stdout=device.log, stderr=subprocess.STDOUT, env=env)


def main():
    board, firmware = sys.argv[1:3]
    checks = Checks()
    with Device(board, firmware) as device:
        device.session().close()
        started = eventually(lambda: ble_status(device), lambda s: s.get("initialised") and s.get("name") == "KUVO Bar")
        checks.expect(started is not None, "the radio was not initialised and named at start")
        checks.expect(started is None or started["status"] == 2, f"the radio advertises without the setting: {started}")

        # Device Information is what device_info prints.
        with device.session() as session:
            printed = "\n".join(session.run("device_info"))
        values = dict(re.findall(r"(\S+) *: ([^\r\n]*)", printed))
        for index, key in enumerate(["u5_hardware_uid", "u5_firmware_target", "u5_firmware_commit"]):
            value = read(device, "device_info", index).get("value")
            checks.expect(value == values.get(key, "").encode().hex(),
                          f"Device Information {index} is {value!r}, device_info prints {values.get(key)!r}")

        # "enabled" in the card's settings: advertising after the next boot.
        path = device.card(SETTINGS)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            json.dump({"version": 1, "values": {"enabled": True}}, f)
        device.control({"cmd": "reset"})
        checks.expect(eventually(lambda: ble_status(device)["status"], lambda s: s == 3, 60) is not None,
                      "not advertising after a boot with the setting")

        # The column settles once the status bar has the advertising status: the same picture a
        # second apart.
        connectable = eventually(lambda: stable_icon(device), lambda p: p is not None and any(any(row) for row in p))
        checks.expect(connectable is not None, "no Bluetooth LE icon while advertising")
        checks.expect(device.control({"cmd": "ble_central", "action": "connect", "address": CENTRAL}).get("ok"),
                      "the central could not connect")
        connected = eventually(lambda: icon(device), lambda p: p != connectable)
        checks.expect(connected is not None, "connecting did not change the icon")
        checks.expect(device.control({"cmd": "ble_central", "action": "disconnect"}).get("ok"), "no disconnect")
        checks.expect(eventually(lambda: icon(device), lambda p: p == connectable) is not None,
                      "disconnecting did not bring the connectable icon back")

        # Power changes reach the battery service.
        read(device, "battery", 0)
        read(device, "battery", 1)
        device.control({"cmd": "usb", "state": "plug"})
        charging = eventually(lambda: read(device, "battery", 1)["value"], lambda v: v[2:] == "a304", 60)
        checks.expect(charging is not None, "plugging USB did not show charging in Battery Status")
        device.control({"cmd": "usb", "state": "unplug"})
        checks.expect(eventually(lambda: read(device, "battery", 1)["value"], lambda v: v[2:] == "c104", 60)
                      is not None, "unplugging USB did not show discharging in Battery Status")
        level = read(device, "battery", 0)["value"]
        device.control({"cmd": "battery", "present": 1, "voltage_mv": 3500, "current_ma": 0, "charge": 20})
        checks.expect(eventually(lambda: read(device, "battery", 0)["value"], lambda v: v != level, 90) is not None,
                      "a battery change did not reach Battery Level")

        # The bond outlasts a firmware reset and a board restart.
        checks.expect(CENTRAL in ble_status(device)["bonds"], "the central is not bonded")
        device.control({"cmd": "reset"})
        after_reset = eventually(lambda: ble_status(device), lambda s: s.get("status") == 3, 60)
        checks.expect(after_reset is not None and CENTRAL in after_reset["bonds"], "the bond was lost in a reset")
        restart_board(device)
        device.session().close()
        after_restart = eventually(lambda: ble_status(device), lambda s: s.get("status") == 3, 60)
        checks.expect(after_restart is not None and CENTRAL in after_restart["bonds"],
                      "the bond was lost in a board restart")
        return checks.report("Bluetooth LE on the board", device)


if __name__ == "__main__":
    sys.exit(main())
