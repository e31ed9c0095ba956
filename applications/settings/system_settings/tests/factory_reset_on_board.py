#!/usr/bin/env python3
"""Factory reset, switching off and the clock of a new device, on a running device (board and
firmware):

- a new board folder's clock reads the host's time at the first `date`;
- System's factory reset with the recovery manifest gone from the backup partition is refused on
  the screen and touches nothing on the card; Back gives the menu back;
- System › Power › Shut down darkens both displays (in `front`, `oled` and the window's
  picture) and keys are refused until USB is plugged in; the power command's cut as well;
- the debug command "factory_reset -s": "n" cancels, "y" resets and then enters shipping mode
  once USB is unplugged; USB brings the device back with a fresh card;
- System's factory reset completes and the device comes back to Power On with a fresh card.

Usage: factory_reset_on_board.py <korvane-board> <korvane>
"""
import datetime
import os
import re
import shutil
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests"))
from settings_board import Checks, Device, open_entry, starts, wait_for  # noqa: E402
from device_session import lines_of, png_pixels  # noqa: E402

SYSTEM_STEPS = 8
MANIFEST = "bkp/recovery/update.json"
MARKER = "ext/user_marker.txt"
# The window's picture: where the front matrix and the OLED are drawn (board_window_private.h).
FRONT_RECT = (40, 8, 576, 128)
BACK_RECT = (8, 144, 640, 320)


def encoder(device, steps):
    device.control({"cmd": "encoder", "steps": steps})
    time.sleep(0.5)


def ok(device, settle=1.0):
    device.click("ok")
    time.sleep(settle)


def choose_system_reset(device, checks):
    """System › Factory reset › Reset."""
    open_entry(device, checks, SYSTEM_STEPS, "System Settings")
    encoder(device, 2)
    ok(device)
    encoder(device, -1)
    ok(device, 0)


def dark_window(device):
    _, _, channels, rows = png_pixels(device.control({"cmd": "screen"})["png"])
    for x, y, w, h in (FRONT_RECT, BACK_RECT):
        for row in rows[y:y + h]:
            if any(row[x * channels:(x + w) * channels]):
                return False
    return True


def is_off(device, checks, how):
    """Switched off as the hardware is: both displays dark, lights out, keys refused."""
    checks.expect(wait_for(lambda: not device.control({"cmd": "status"})["firmware"]["running"], 30),
                  f"{how}: the firmware still runs")
    front = device.control({"cmd": "front"})
    oled = device.control({"cmd": "oled"})
    checks.expect(not front["supply_on"] and not oled["supply_on"] and not oled["display_on"],
                  f"{how}: a display is still supplied: front {front}, oled {oled}")
    checks.expect(dark_window(device), f"{how}: the window still shows a picture")
    refused = device.control({"cmd": "key", "key": "ok", "action": "click"})
    checks.expect(not refused["ok"] and "the device is off" in refused.get("error", ""),
                  f"{how}: the key was not refused: {refused}")


def comes_back(device, checks, how):
    boots = device.log_text().count("Startup complete")
    device.control({"cmd": "usb", "state": "plug", "vbus_mv": 5000})
    checks.expect(wait_for(lambda: device.log_text().count("Startup complete") > boots, 60),
                  f"{how}: USB did not bring the device back")
    checks.expect(wait_for(lambda: device.control({"cmd": "front"})["supply_on"], 30),
                  f"{how}: the front display stayed dark")


def fresh_card(device, checks, how):
    checks.expect(not os.path.exists(device.card(MARKER)), f"{how}: /ext was not formatted")
    checks.expect(os.path.exists(device.card("ext/apps_assets/shared/fonts/kuvo_regular_5.font")),
                  f"{how}: the recovery's resources are not on /ext")
    # A fresh card has no confirmation: Power On keeps its first start up.
    checks.expect(wait_for(lambda: "Starting Power On" in device.log_text().rsplit("Startup complete", 1)[-1], 60),
                  f"{how}: Power On did not start")


def marked(device):
    with open(device.card(MARKER), "w") as f:
        f.write("the owner's file")


def main():
    board, firmware = sys.argv[1:3]
    checks = Checks()
    with Device(board, firmware) as device:
        try:
            device.wait_desktop_settled()
            # A new folder: the clock left the factory set, so it reads the host's time.
            with device.session() as cli:
                printed = cli.run("date")
            stamps = [line for line in printed if re.match(r"^\d{4}-\d\d-\d\dT", line)]
            shown = datetime.datetime.fromisoformat(stamps[0]) if stamps else None
            drift = abs(shown.timestamp() - time.time()) if shown else float("inf")
            checks.expect(drift < 60, f"a new folder's clock is {drift:.0f} s off the host's: {printed}")

            # The recovery manifest gone: refused on the screen, the card untouched.
            shutil.move(device.card(MANIFEST), device.card(MANIFEST + ".aside"))
            marked(device)
            before = sorted(os.listdir(device.card("ext")))
            choose_system_reset(device, checks)
            refusal = "Factory reset is not possible: Recovery update not found"
            checks.expect(wait_for(lambda: refusal in device.log_text(), 30), "the reset was not refused")
            time.sleep(1)
            checks.expect("Performing factory reset" not in device.log_text() and os.path.exists(device.card(MARKER))
                          and sorted(os.listdir(device.card("ext"))) == before, "the refused reset touched the card")
            refused_picture = device.control({"cmd": "oled"})["png"]
            with open(refused_picture, "rb") as f:
                refused_bytes = f.read()
            device.click("back")
            time.sleep(1)
            with open(device.control({"cmd": "oled"})["png"], "rb") as f:
                checks.expect(f.read() != refused_bytes, "Back left the refusal on the screen")
            shutil.move(device.card(MANIFEST + ".aside"), device.card(MANIFEST))

            # Shut down from System (USB is not plugged in): dark until USB comes.
            open_entry(device, checks, SYSTEM_STEPS, "System Settings")
            ok(device)  # Power
            ok(device)  # Shut down
            encoder(device, -1)
            ok(device, 0)  # Yes
            is_off(device, checks, "shut down")
            comes_back(device, checks, "after shutting down")

            # The power command's cut: dark as well; USB plugged in again brings it back.
            device.control({"cmd": "power", "state": "off"})
            is_off(device, checks, "power state=off")
            device.control({"cmd": "usb", "state": "unplug"})
            comes_back(device, checks, "after power state=off")

            # The debug command: n cancels; y resets, then ships once USB is unplugged.
            with device.session() as cli:
                cli.run("sysctl debug 1")
                marked(device)
                cli.send("factory_reset -s\r")
                cli.read_until(b"Are you sure? y/n")
                cli.send("n")
                checks.lines("factory_reset, n", lines_of(cli.read_until(b">: ")), [r"^Cancelled"])
                checks.expect(os.path.exists(device.card(MARKER)), "a cancelled reset touched the card")
                boots = device.log_text().count("Startup complete")
                cli.send("factory_reset --shipping-mode\r")
                cli.read_until(b"Are you sure? y/n")
                cli.send("y")
                checks.lines("factory_reset -s, y", lines_of(cli.read_until(b"device will reboot...", 120)),
                             [r"^EMMC was successfully formatted"])
            checks.expect(wait_for(lambda: device.log_text().count("Startup complete") > boots, 120),
                          "the device did not come back from the recovery installation")
            checks.expect(wait_for(lambda: "Awaiting for USB to be disconnected to enter shipping mode"
                                   in device.log_text(), 30), "shipping mode was not asked for")
            device.control({"cmd": "usb", "state": "unplug"})
            checks.expect(wait_for(lambda: "Entering shipping mode..." in device.log_text(), 30),
                          "unplugging USB did not enter shipping mode")
            is_off(device, checks, "shipping mode")
            comes_back(device, checks, "after shipping mode")
            fresh_card(device, checks, "factory_reset -s")

            # System's reset, whole: the device comes back to Power On with a fresh card.
            marked(device)
            installs = device.log_text().count("Installed, cleaning up")
            boots = device.log_text().count("Startup complete")
            choose_system_reset(device, checks)
            checks.expect(wait_for(lambda: device.log_text().count("Installed, cleaning up") > installs, 120),
                          "the recovery update was not installed")
            checks.expect(wait_for(lambda: device.log_text().count("Startup complete") > boots, 60),
                          "the device did not come back")
            fresh_card(device, checks, "System's reset")
            checks.expect(device.control({"cmd": "status"})["firmware"]["running"], "System's reset shipped the device")
        except Exception as error:  # a hang or a lost connection is a failure with the log
            checks.failures.append(f"{type(error).__name__}: {error}\n{traceback.format_exc()}")
        return checks.report("factory_reset_on_board", device)


if __name__ == "__main__":
    sys.exit(main())
