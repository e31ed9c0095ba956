#!/usr/bin/env python3
"""The GUI on a running device: "fontstat" over the TCP command line lists the themes' fonts,
read from the card, with their references and sizes; "top" shows the GUI thread and the
renderer; both panels are on, the back one black but for the status bar, the front one showing
the message screen (the switch position's application is missing).

Usage: gui_on_board.py <korvane-board> <korvane> <korvane-ctl> <asset tree>
"""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "tests"))
from device_session import PROMPT, Device, png_is_black  # noqa: E402

FONTS = "/ext/apps_assets/shared/fonts/"
# Each theme font and the references the two themes hold on it (the 5-pixel one is built in).
REFERENCES = {"kuvo_regular_7": 3, "kuvo_regular_9": 2, "kuvo_bold_10": 1, "kuvo_regular_14": 1}


def ctl(ctl_path, board_dir, *args):
    result = subprocess.run([ctl_path, "--dir", board_dir, *args], capture_output=True, text=True, timeout=30)
    return json.loads(result.stdout or "{}")


def main():
    board, firmware, ctl_path, assets = sys.argv[1:5]
    failures = []
    with Device(board, firmware) as device:
        board_dir = os.path.join(device.folder, "board")
        try:
            with device.session() as cli:
                # The themes load their fonts once the registry's start-up hook has run.
                listing = ""
                deadline = time.monotonic() + 30
                while time.monotonic() < deadline:
                    listing = cli.run_raw("fontstat").decode(errors="replace")
                    if f"Loaded: {len(REFERENCES)} fonts" in listing:
                        break
                    time.sleep(0.2)
                total = 0
                for name, refs in REFERENCES.items():
                    size = os.path.getsize(os.path.join(assets, "apps_assets/shared/fonts", name + ".font"))
                    total += size
                    line = f"{FONTS + name + '.font':<50} {refs:>4} {size:>8}\r\n"
                    if line not in listing:
                        failures.append(f"fontstat lacks {line!r}: {listing!r}")
                if f"Loaded: {len(REFERENCES)} fonts, {total} bytes\r\n" not in listing:
                    failures.append(f"fontstat total: {listing!r}")
                # "top" redraws until Ctrl+C: one full table is enough.
                cli.send("top\r")
                top, cli.buffer = cli.buffer, b""
                deadline = time.monotonic() + 30
                while b"Threads:" not in top.split(b"CliShell", 1)[-1] and time.monotonic() < deadline:
                    top += cli.conn.recv(4096)
                cli.send(b"\x03")
                top = top.decode(errors="replace") + cli.read_until(PROMPT, 30).decode(errors="replace")
                for thread in ("Gui", "swdraw"):
                    if thread not in top:
                        failures.append(f"top lacks {thread}: {top!r}")
            oled = ctl(ctl_path, board_dir, "oled")
            # The status bar holds the right 12 columns.
            if not oled.get("display_on") or not png_is_black(oled.get("png", ""), 148):
                failures.append(f"the back panel is not on and black: {oled}")
            # The switch position's application is missing on this build, so the front panel
            # shows the message screen with the loader's error.
            device.wait_desktop_settled()
            deadline = time.monotonic() + 30
            while "Starting Message" not in device.log_text() and time.monotonic() < deadline:
                time.sleep(0.1)
            time.sleep(1.0)
            front = ctl(ctl_path, board_dir, "front")
            if not front.get("supply_on") or png_is_black(front.get("png", "")):
                failures.append(f"the front panel is not on with the message screen: {front}")
        except (OSError, ValueError, KeyError, TimeoutError, ConnectionError) as error:
            failures.append(f"{type(error).__name__}: {error}")
        if failures:
            print("--- board and firmware\n" + device.log_tail())
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    print("GUI on the board: fonts, threads and both panels as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
