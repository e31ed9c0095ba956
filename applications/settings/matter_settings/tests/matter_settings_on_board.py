#!/usr/bin/env python3
"""The smart-home settings on a running device, the controller played by the board's Matter model.

- Without Wi-Fi, "Pair device" hands over to the Wi-Fi settings.
- With Wi-Fi: the pairing screen's QR code reads as the model's payload while the lights blink
  white at brightness 100; a controller that starts keeps the application (Back ignored on
  "Connecting..."), its completion adds a fabric, Back leads to the menu; the lights are off
  again, at the brightness they had before.
- A controller that starts once the pairing screen was left for the menu (the commissioning stays
  open): "Connecting...", then "Connected", whose Back leaves the application (there is no menu
  underneath).
- "Forget all pairings" shows "Restarting device..." and restarts the device with no fabric left.

Both displays of the main scenes are compared with golden lit-pixel maps (--update-goldens
rewrites them).

Usage: matter_settings_on_board.py <korvane-board> <korvane> [--update-goldens]
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests"))
from settings_board import Checks, Device, Frames, join_wifi, key, open_entry, starts, wait_for  # noqa: E402

GOLDEN_DIR = os.path.join(HERE, "golden")
# The pairing codes are the board's own (drawn at its first start): their QR code (read back
# above) and the manual code are left out of the picture.
QR_CODE = {"oled": [(84, 0, 146, 80), (0, 62, 84, 80)]}
# The status lights' brightness at the level 100 the pairing screen asks for.
LIGHTS_AT_100 = 90
# "Connecting..."'s spinners turn.
SPINNERS = {"front": [(0, 0, 12, 16)], "oled": [(60, 24, 90, 44)]}


def matter(device):
    return device.control({"cmd": "matter_status"})


def main():
    board, firmware = sys.argv[1], sys.argv[2]
    checks = Checks()
    with Device(board, firmware) as device:
        frames = Frames(device, checks, GOLDEN_DIR, "--update-goldens" in sys.argv)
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
        frames.check("board_main")

        # The pairing screen blinks the lights white at brightness 100, whatever the room's light.
        ambient = device.control({"cmd": "status_lights"}).get("brightness")
        checks.expect(ambient != LIGHTS_AT_100, f"the lights are at {ambient} before pairing: nothing to tell apart")
        key(device, "ok")
        checks.expect(wait_for(lambda: device.control({"cmd": "status_lights"}).get("preset") == "blink"),
                      "the lights do not blink")
        lights = device.control({"cmd": "status_lights"})
        checks.expect((lights.get("red"), lights.get("green"), lights.get("blue")) == (255, 255, 255),
                      f"not white: {lights}")
        checks.expect(wait_for(lambda: device.control({"cmd": "status_lights"}).get("brightness") == LIGHTS_AT_100),
                      f"the lights are not at brightness 100: {device.control({'cmd': 'status_lights'})}")
        time.sleep(1)
        png = device.control({"cmd": "screen"})["png"]
        result = subprocess.run(["zbarimg", "--raw", "-q", png], capture_output=True, text=True)
        checks.expect(result.stdout.strip() == matter(device).get("qr_code"),
                      f"the QR code reads {result.stdout.strip()!r}, the model's is {matter(device).get('qr_code')!r}")
        frames.check("board_pairing", blank=QR_CODE)

        checks.expect(device.control({"cmd": "matter_commission", "result": "started"}).get("ok"), "started refused")
        frames.check("board_connecting", blank=SPINNERS)
        checks.expect(wait_for(lambda: device.control({"cmd": "status_lights"}).get("preset") == "off"),
                      "the lights stay on after the pairing screen")
        checks.expect(wait_for(lambda: device.control({"cmd": "status_lights"}).get("brightness") == ambient),
                      f"the pairing screen's brightness stays: {device.control({'cmd': 'status_lights'})}")
        menu = starts(device, "Settings menu")
        key(device, "back")
        time.sleep(1)
        checks.expect(starts(device, "Settings menu") == menu, "Back left \"Connecting...\"")
        checks.expect(device.control({"cmd": "matter_commission", "result": "complete"}).get("fabrics") == 1,
                      "complete refused")
        frames.check("board_connected")
        key(device, "back")
        time.sleep(1)
        checks.expect(starts(device, "Settings menu") == menu, "Back on \"Connected\" skipped the main menu")
        frames.check("board_main_paired")
        key(device, "back")
        checks.expect(wait_for(lambda: starts(device, "Settings menu") > menu), "Back on the main menu stays")

        # A controller that starts on the main menu (the pairing screen opened the commissioning and
        # was left): its "Connected" has no menu underneath.
        open_entry(device, checks, 2, "Matter settings")
        key(device, "ok")
        checks.expect(wait_for(lambda: device.control({"cmd": "status_lights"}).get("preset") == "blink"),
                      "no pairing screen")
        key(device, "back")
        frames.check("board_main_paired")
        checks.expect(device.control({"cmd": "matter_commission", "result": "started"}).get("ok"), "started refused")
        frames.check("board_connecting", blank=SPINNERS)
        checks.expect(device.control({"cmd": "matter_commission", "result": "complete"}).get("fabrics") == 2,
                      "the second complete refused")
        frames.check("board_connected")
        menu = starts(device, "Settings menu")
        key(device, "back")
        checks.expect(wait_for(lambda: starts(device, "Settings menu") > menu),
                      "Back on \"Connected\" after a start on the main menu stays")

        # Forget all pairings: the device restarts without fabrics.
        open_entry(device, checks, 2, "Matter settings")
        device.control({"cmd": "encoder", "steps": 1})
        time.sleep(1)
        boots = device.log_text().count("Startup complete")
        key(device, "ok")
        # "Restarting device..." is held (2.5 s) before the restart, not flashed: single samples
        # from the key on, until the scene has come and gone.
        shown = []
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not frames.update:
            if frames.check("board_restarting", timeout=0, report=False, settle=False):
                shown.append(time.monotonic())
            elif shown:
                break
            time.sleep(0.1)
        if frames.update:
            time.sleep(1)
            frames.check("board_restarting", settle=False)
        elif not shown:
            frames.check("board_restarting", timeout=0, settle=False)
        else:
            checks.expect(shown[-1] - shown[0] >= 1.0,
                          f"\"Restarting device...\" shown for {shown[-1] - shown[0]:.1f} s only")
        checks.expect(wait_for(lambda: device.log_text().count("Startup complete") > boots, 90),
                      "the firmware did not restart")
        checks.expect(wait_for(lambda: matter(device).get("fabrics") == 0, 30), f"fabrics left: {matter(device)}")
        checks.expect("[CRASH]" not in device.log_text(), "the firmware crashed")
        return checks.report("matter_settings_on_board", device)


if __name__ == "__main__":
    sys.exit(main())
