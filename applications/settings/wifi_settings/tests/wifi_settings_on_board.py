#!/usr/bin/env python3
"""The Wi-Fi settings on a running device, the access point played by the board's radio model.

- No saved network: the not-connected views, whose QR code reads as the help address.
- A saved network the radio hears: after a reset the application opens on the connection;
  "Forget network" disconnects, clears the saved network and reopens the settings menu.

Usage: wifi_settings_on_board.py <korvane-board> <korvane> <help address>
"""
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "services", "cli",
                                "tests"))
from device_session import Checks, Device  # noqa: E402

PASSPHRASE = "secret123"
WIFI_SETTINGS = "ext/apps_data/wifi/settings.json"
SAVED = ('{"version":1,"values":{"credentials":{"ssid":"Home","passphrase":"%s","security":"wpa2"},'
         '"ip_config":{"management":"dhcp","ipv4":{"address":"0.0.0.0","mask":"255.255.255.0",'
         '"gateway":"0.0.0.0"}}}}' % PASSPHRASE)


def wait_for(condition, timeout=30, step=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()


def key(device, name):
    return device.control({"cmd": "key", "key": name, "action": "click", "hold_ms": 50}).get("ok")


def starts(device, name):
    return len(re.findall(r"\[Loader\].*Starting " + re.escape(name) + r"\b", device.log_text()))


def qr_text(png):
    if subprocess.run(["sh", "-c", "command -v zbarimg"], capture_output=True).returncode != 0:
        return None
    result = subprocess.run(["zbarimg", "--raw", "-q", png], capture_output=True, text=True)
    return result.stdout.strip()


def open_wifi_settings(device, checks):
    """From any position: the settings menu, its second entry, Ok."""
    device.control({"cmd": "switch", "position": "apps"})
    time.sleep(1)
    menu = starts(device, "Settings menu")
    checks.expect(device.control({"cmd": "switch", "position": "settings"}).get("ok"), "switch refused")
    checks.expect(wait_for(lambda: starts(device, "Settings menu") > menu), "no settings menu")
    time.sleep(1)
    key(device, "ok")
    time.sleep(1)
    device.control({"cmd": "encoder", "steps": 1})
    time.sleep(1)
    before = starts(device, "Wifi settings")
    key(device, "ok")
    checks.expect(wait_for(lambda: starts(device, "Wifi settings") > before), "the Wi-Fi settings never started")
    time.sleep(2)


def main():
    board, firmware, help_address = sys.argv[1], sys.argv[2], sys.argv[3]
    checks = Checks()
    with Device(board, firmware) as device:
        device.wait_desktop_settled()
        open_wifi_settings(device, checks)
        shown = qr_text(device.control({"cmd": "screen"})["png"])
        if shown is not None:
            checks.expect(shown == help_address, f"the not-connected QR code reads {shown!r}")

        # A network to join: saved on the card, heard by the radio, joined after a reset.
        path = device.card(WIFI_SETTINGS)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(SAVED)
        device.control({"cmd": "wifi_networks", "ssid": "Home", "passphrase": PASSPHRASE, "security": "wpa2"})
        device.control({"cmd": "reset"})
        checks.expect(wait_for(lambda: device.control({"cmd": "wifi_status"}).get("state") == "associated", 90),
                      f"never associated: {device.control({'cmd': 'wifi_status'})}")
        checks.expect(wait_for(lambda: "10.0.3.15" in device.log_text(), 60), "no address")
        device.wait_desktop_settled()
        open_wifi_settings(device, checks)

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
