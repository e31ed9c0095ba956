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
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from settings_board import Checks, Device, join_wifi, key, open_entry, starts, wait_for  # noqa: E402


def matter(device):
    return device.control({"cmd": "matter_status"})


def main():
    board, firmware = sys.argv[1], sys.argv[2]
    checks = Checks()
    with Device(board, firmware) as device:
        device.wait_desktop_settled()
        checks.expect(wait_for(lambda: matter(device).get("ready"), 60), "the Matter stack never started")
        open_entry(device, checks, 2, "Matter settings")
        wifi = starts(device, "Wifi settings")
        key(device, "ok")
        checks.expect(wait_for(lambda: starts(device, "Wifi settings") > wifi), "no Wi-Fi: the Wi-Fi settings open")

        join_wifi(device, checks)
        checks.expect(wait_for(lambda: matter(device).get("ready"), 60), "the Matter stack never started again")
        time.sleep(3)
        open_entry(device, checks, 2, "Matter settings")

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
        open_entry(device, checks, 2, "Matter settings")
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
