#!/usr/bin/env python3
"""The Wi-Fi settings on a running device, the access point played by the board's radio model.

- No saved network: the not-connected views, whose QR code reads as the help address.
- A saved network the radio hears: after a reset the application opens on the connection;
  "Forget network" disconnects, clears the saved network and reopens the settings menu.

Usage: wifi_settings_on_board.py <korvane-board> <korvane> <help address>
"""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from settings_board import Checks, Device, join_wifi, key, open_entry, starts, wait_for  # noqa: E402


def qr_text(png):
    if subprocess.run(["sh", "-c", "command -v zbarimg"], capture_output=True).returncode != 0:
        return None
    result = subprocess.run(["zbarimg", "--raw", "-q", png], capture_output=True, text=True)
    return result.stdout.strip()


def main():
    board, firmware, help_address = sys.argv[1], sys.argv[2], sys.argv[3]
    checks = Checks()
    with Device(board, firmware) as device:
        device.wait_desktop_settled()
        open_entry(device, checks, 1, "Wifi settings")
        shown = qr_text(device.control({"cmd": "screen"})["png"])
        if shown is not None:
            checks.expect(shown == help_address, f"the not-connected QR code reads {shown!r}")

        # A network to join: saved on the card, heard by the radio, joined after a reset.
        path = join_wifi(device, checks)
        checks.expect(wait_for(lambda: "10.0.3.15" in device.log_text(), 60), "no address")
        open_entry(device, checks, 1, "Wifi settings")

        # The state, its menu, "Forget network", "Forget".
        key(device, "ok")
        time.sleep(1)
        device.control({"cmd": "encoder", "steps": 1})
        time.sleep(1)
        key(device, "ok")
        time.sleep(1)
        menu = starts(device, "Settings menu")
        key(device, "ok")
        checks.expect(wait_for(lambda: starts(device, "Settings menu") > menu), "no settings menu after forgetting")
        checks.expect(wait_for(lambda: device.control({"cmd": "wifi_status"}).get("state") != "associated"),
                      f"still associated: {device.control({'cmd': 'wifi_status'})}")
        with open(path) as f:
            saved = json.load(f)
        ssid = saved.get("values", {}).get("credentials", {}).get("ssid")
        checks.expect(ssid in (None, ""), f"the saved network stayed: {saved}")
        checks.expect("[CRASH]" not in device.log_text(), "the firmware crashed")
        return checks.report("wifi_settings_on_board", device)


if __name__ == "__main__":
    sys.exit(main())
