#!/usr/bin/env python3
"""The smart-home settings on a running device, the controller played by the board's Matter model.

- Without Wi-Fi, "Pair device" hands over to the Wi-Fi settings.
- With Wi-Fi: the pairing screen's QR code reads as the model's payload while the lights blink
  white; a controller that starts keeps the application (Back ignored on "Connecting..."), its
  completion adds a fabric, Back leads to the menu; the lights are off again.
- "Forget all pairings" restarts the device with no fabric left.

Usage: matter_settings_on_board.py <korvane-board> <korvane>
"""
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


def matter(device):
    return device.control({"cmd": "matter_status"})


def open_smart_home(device, checks):
    """From any position: the settings menu, its third entry, Ok."""
    device.control({"cmd": "switch", "position": "apps"})
    time.sleep(1)
    menu = starts(device, "Settings menu")
    checks.expect(device.control({"cmd": "switch", "position": "settings"}).get("ok"), "switch refused")
    checks.expect(wait_for(lambda: starts(device, "Settings menu") > menu), "no settings menu")
    time.sleep(1)
    key(device, "ok")
    time.sleep(1)
    device.control({"cmd": "encoder", "steps": 2})
    time.sleep(1)
    before = starts(device, "Matter settings")
    key(device, "ok")
    checks.expect(wait_for(lambda: starts(device, "Matter settings") > before), "the smart-home settings never started")
    time.sleep(2)


def main():
    board, firmware = sys.argv[1], sys.argv[2]
    checks = Checks()
    with Device(board, firmware) as device:
        device.wait_desktop_settled()
        checks.expect(wait_for(lambda: matter(device).get("ready"), 60), "the Matter stack never started")
        open_smart_home(device, checks)
        wifi = starts(device, "Wifi settings")
        key(device, "ok")
        checks.expect(wait_for(lambda: starts(device, "Wifi settings") > wifi), "no Wi-Fi: the Wi-Fi settings open")

        path = device.card(WIFI_SETTINGS)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(SAVED)
        device.control({"cmd": "wifi_networks", "ssid": "Home", "passphrase": PASSPHRASE, "security": "wpa2"})
        device.control({"cmd": "reset"})
        checks.expect(wait_for(lambda: device.control({"cmd": "wifi_status"}).get("state") == "associated", 90),
                      "never associated")
        checks.expect(wait_for(lambda: matter(device).get("ready"), 60), "the Matter stack never started again")
        device.wait_desktop_settled()
        time.sleep(3)
        open_smart_home(device, checks)

        key(device, "ok")
        checks.expect(wait_for(lambda: device.control({"cmd": "status_lights"}).get("preset") == "blink"),
                      "the lights do not blink")
        lights = device.control({"cmd": "status_lights"})
        checks.expect((lights.get("red"), lights.get("green"), lights.get("blue")) == (255, 255, 255),
                      f"not white: {lights}")
        time.sleep(1)
        png = device.control({"cmd": "screen"})["png"]
        result = subprocess.run(["zbarimg", "--raw", "-q", png], capture_output=True, text=True)
        checks.expect(result.stdout.strip() == matter(device).get("qr_code"),
                      f"the QR code reads {result.stdout.strip()!r}, the model's is {matter(device).get('qr_code')!r}")

        checks.expect(device.control({"cmd": "matter_commission", "result": "started"}).get("ok"), "started refused")
        time.sleep(1)
        checks.expect(wait_for(lambda: device.control({"cmd": "status_lights"}).get("preset") == "off"),
                      "the lights stay on after the pairing screen")
        menu = starts(device, "Settings menu")
        key(device, "back")
        time.sleep(1)
        checks.expect(starts(device, "Settings menu") == menu, "Back left \"Connecting...\"")
        checks.expect(device.control({"cmd": "matter_commission", "result": "complete"}).get("fabrics") == 1,
                      "complete refused")
        time.sleep(1)
        key(device, "back")
        time.sleep(1)
        checks.expect(starts(device, "Settings menu") == menu, "Back on \"Connected\" skipped the main menu")
        key(device, "back")
        checks.expect(wait_for(lambda: starts(device, "Settings menu") > menu), "Back on the main menu stays")

        # Forget all pairings: the device restarts without fabrics.
        open_smart_home(device, checks)
        device.control({"cmd": "encoder", "steps": 1})
        time.sleep(1)
        boots = device.log_text().count("Startup complete")
        key(device, "ok")
        checks.expect(wait_for(lambda: device.log_text().count("Startup complete") > boots, 90),
                      "the firmware did not restart")
        checks.expect(wait_for(lambda: matter(device).get("fabrics") == 0, 30), f"fabrics left: {matter(device)}")
        checks.expect("[CRASH]" not in device.log_text(), "the firmware crashed")
        return checks.report("matter_settings_on_board", device)


if __name__ == "__main__":
    sys.exit(main())
