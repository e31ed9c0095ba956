#!/usr/bin/env python3
"""The GUI on a running device: "fontstat" over the TCP command line lists the themes' fonts,
read from the card, with their references and sizes; "top" shows the GUI thread and the
renderer; both panels are on and show the switch position's application.

Usage: gui_on_board.py <korvane-board> <korvane> <korvane-ctl> <asset tree>
"""
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "tests"))
from device_session import PROMPT, Device, png_is_black  # noqa: E402

FONTS = "/ext/apps_assets/shared/fonts/"
# Each theme font and the references the two themes hold on it (the 5-pixel one is built in);
# the running application may hold more.
REFERENCES = {"kuvo_regular_7": 3, "kuvo_regular_9": 2, "kuvo_bold_10": 1, "kuvo_regular_14": 1}
ROW = re.compile(r"^(/ext/\S+\.font) +(\d+) +(\d+)\r$", re.M)
TOTAL = re.compile(r"^Loaded: (\d+) fonts, (\d+) bytes\r$", re.M)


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
                # The themes load their fonts once the registry's start-up hook has run; the
                # switch position's application loads its own when the desktop starts it.
                device.wait_desktop_settled()
                time.sleep(1.0)
                listing = cli.run_raw("fontstat").decode(errors="replace")
                rows = {path: (int(refs), int(size)) for path, refs, size in ROW.findall(listing)}
                for name, refs in REFERENCES.items():
                    size = os.path.getsize(os.path.join(assets, "apps_assets/shared/fonts", name + ".font"))
                    got = rows.get(FONTS + name + ".font")
                    if got is None or got[0] < refs or got[1] != size:
                        failures.append(f"fontstat: {name} wants {refs}+ refs and {size} bytes: {listing!r}")
                for path, (refs, size) in rows.items():
                    local = os.path.join(assets, path[len("/ext/"):])
                    if refs < 1 or not os.path.exists(local) or os.path.getsize(local) != size:
                        failures.append(f"fontstat: {path} listed with {refs} refs and {size} bytes: {listing!r}")
                total = TOTAL.search(listing)
                if not total or (int(total[1]), int(total[2])) != (len(rows), sum(size for _, size in rows.values())):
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
            # The timer's start screen: a logo and menu in front, its menu on the back.
            oled = ctl(ctl_path, board_dir, "oled")
            if not oled.get("display_on") or png_is_black(oled.get("png", ""), 148):
                failures.append(f"the back panel is not on with the application: {oled}")
            front = ctl(ctl_path, board_dir, "front")
            if not front.get("supply_on") or png_is_black(front.get("png", "")):
                failures.append(f"the front panel is not on with the application: {front}")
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
