#!/usr/bin/env python3
"""The Wi-Fi settings on a running device, the access point played by the board's radio model.

- No saved network: the not-connected views, whose QR code reads as the help address.
- A saved network the radio hears: after a reset the application opens on the connection; a lost
  association shows "Offline" until the radio finds the network again.
- Its menu: "View IP address" shows the lease, "none" once the association is lost, and the
  not-connected views once the radio gives up; "Forget network" with Cancel keeps the network.
- After another reset, a network whose name is too long for its line: the name scrolls on both
  displays. "Forget network" disconnects, clears the saved network and reopens the settings menu,
  whose Wi-Fi icon is grey again.

Both displays of each scene are compared with golden lit-pixel maps (--update-goldens rewrites them).

Usage: wifi_settings_on_board.py <korvane-board> <korvane> <help address> [--update-goldens]
"""
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests"))
from settings_board import (Checks, Device, Frames, grey_icon, join_wifi, key, open_entry, press, starts,  # noqa: E402
                            wait_for)

GOLDEN_DIR = os.path.join(HERE, "golden")


def qr_text(png):
    if subprocess.run(["sh", "-c", "command -v zbarimg"], capture_output=True).returncode != 0:
        return None
    result = subprocess.run(["zbarimg", "--raw", "-q", png], capture_output=True, text=True)
    return result.stdout.strip()


# What the firmware logs once the radio's report has reached it (giving up leaves no line).
HEARD = {"lost": 'Disconnected from "Home", trying to reconnect', "back": 'Reconnected to "Home"'}


def radio(device, event):
    """The radio's report `event`, and a moment for the scene once the firmware has it (the
    comparison waits for its scene anyway; a run that rewrites the goldens must not be early)."""
    line = HEARD.get(event)
    heard = device.log_text().count(line) if line else 0
    ok = device.control({"cmd": "wifi_event", "event": event}).get("ok")
    if line:
        ok = ok and wait_for(lambda: device.log_text().count(line) > heard, 15)
    time.sleep(2)
    return ok


# Longer than the state scene's name line on either display.
LONG_SSID = "WORKSHOP NETWORK ON SECOND FLOOR"
# The name's line on each display: (x0, y0, x1, y1).
SSID_LINES = {"front": (10, 8, 64, 16), "oled": (26, 44, 142, 58)}


def scrolls(frames, display):
    """Whether the name's line of `display` moves: three samples a second apart, not all alike."""
    x0, y0, x1, y1 = SSID_LINES[display]
    picture = frames.front if display == "front" else frames.oled
    samples = []
    for _ in range(3):
        samples.append([row[x0:x1] for row in picture()[y0:y1]])
        time.sleep(1)
    return any(any(row) for row in samples[0]) and len({str(s) for s in samples}) > 1


def main():
    board, firmware, help_address = sys.argv[1], sys.argv[2], sys.argv[3]
    checks = Checks()
    with Device(board, firmware) as device:
        frames = Frames(device, checks, GOLDEN_DIR, "--update-goldens" in sys.argv)

        device.wait_desktop_settled()
        open_entry(device, checks, 1, "Wifi settings")
        shown = qr_text(device.control({"cmd": "screen"})["png"])
        if shown is not None:
            checks.expect(shown == help_address, f"the not-connected QR code reads {shown!r}")
        frames.check("board_not_connected")

        # A network to join: saved on the card, heard by the radio, joined after a reset.
        path = join_wifi(device, checks)
        checks.expect(wait_for(lambda: "10.0.3.15" in device.log_text(), 60), "no address")
        open_entry(device, checks, 1, "Wifi settings")
        frames.check("board_connected")
        checks.expect(radio(device, "lost"), "lost refused")
        frames.check("board_offline")
        checks.expect(radio(device, "back"), "back refused")
        frames.check("board_connected")

        # The menu; "Forget network", then Cancel: back in the menu (as it opens), still joined.
        press(device, "ok")
        frames.check("board_menu")
        press(device, "ok", 1)
        frames.check("board_forget")
        menu = starts(device, "Settings menu")
        press(device, "ok", 1)
        frames.check("board_menu")
        checks.expect(starts(device, "Settings menu") == menu, "Cancel left the application")
        checks.expect(device.control({"cmd": "wifi_status"}).get("state") == "associated",
                      f"Cancel disconnected: {device.control({'cmd': 'wifi_status'})}")

        # "View IP address": the lease, "none" while the association is lost, the not-connected
        # views once the radio gives up.
        press(device, "ok", -1)
        frames.check("board_address")
        checks.expect(radio(device, "lost"), "lost refused")
        frames.check("board_address_none")
        checks.expect(radio(device, "abandoned"), "abandoned refused")
        frames.check("board_not_connected")

        # Joined again after a reset, to a network with a long name: it scrolls. Then "Forget
        # network", "Forget".
        join_wifi(device, checks, LONG_SSID)
        open_entry(device, checks, 1, "Wifi settings")
        for display in SSID_LINES:
            checks.expect(scrolls(frames, display), f"the long network name does not scroll on the {display} display")
        press(device, "ok")
        press(device, "ok", 1)
        menu = starts(device, "Settings menu")
        key(device, "ok")
        checks.expect(wait_for(lambda: starts(device, "Settings menu") > menu), "no settings menu after forgetting")
        checks.expect(wait_for(lambda: device.control({"cmd": "wifi_status"}).get("state") != "associated"),
                      f"still associated: {device.control({'cmd': 'wifi_status'})}")
        with open(path) as f:
            saved = json.load(f)
        ssid = saved.get("values", {}).get("credentials", {}).get("ssid")
        checks.expect(ssid in (None, ""), f"the saved network stayed: {saved}")
        checks.expect(wait_for(lambda: grey_icon(device), 10), "the menu's Wi-Fi icon is not grey")
        checks.expect("[CRASH]" not in device.log_text(), "the firmware crashed")
        return checks.report("wifi_settings_on_board", device)


if __name__ == "__main__":
    sys.exit(main())
