#!/usr/bin/env python3
"""The animation player and the Lottie player on a running device: a card animation plays on the
back display with the label on the front; a missing file shows the load-error picture and the
failure text; the Lottie wave plays on the front and the encoder moves it without a failure.

Usage: players_on_board.py <korvane-board> <korvane> <korvane-ctl>
"""
import hashlib
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "services", "cli",
                                "tests"))
from device_session import Checks, Device  # noqa: E402

WAVE = "/ext/apps_assets/shared/animations/wave_invitation_72x16.anim"


def picture(ctl_path, board_dir, panel):
    """The panel's picture now, as the digest of its PNG file."""
    result = subprocess.run([ctl_path, "--dir", board_dir, panel], capture_output=True, text=True, timeout=30)
    reply = json.loads(result.stdout or "{}")
    with open(reply["png"], "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def ctl(ctl_path, board_dir, *args):
    subprocess.run([ctl_path, "--dir", board_dir, *args], capture_output=True, text=True, timeout=30, check=True)


def changes(ctl_path, board_dir, panel, seconds=5):
    """True when the panel shows two different pictures within `seconds`."""
    first = picture(ctl_path, board_dir, panel)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        time.sleep(0.1)
        if picture(ctl_path, board_dir, panel) != first:
            return True
    return False


def settle(ctl_path, board_dir, panel, seconds=5):
    """The panel's picture once it stays the same for half a second."""
    last = picture(ctl_path, board_dir, panel)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        time.sleep(0.5)
        now = picture(ctl_path, board_dir, panel)
        if now == last:
            return now
        last = now
    return last


def main():
    board, firmware, ctl_path = sys.argv[1:4]
    checks = Checks()
    with Device(board, firmware) as device:
        board_dir = os.path.join(device.folder, "board")
        try:
            with device.session() as cli:
                device.wait_desktop_settled()
                blank_front = settle(ctl_path, board_dir, "front")
                blank_back = settle(ctl_path, board_dir, "oled")

                cli.run(f"loader open animation_player back:{WAVE}")
                checks.expect(changes(ctl_path, board_dir, "oled"), "the back display does not play the wave")
                checks.expect(settle(ctl_path, board_dir, "front") != blank_front, "no label on the front display")
                cli.run("loader kill")
                time.sleep(0.5)

                cli.run("loader open animation_player /ext/missing.anim")
                time.sleep(1)
                checks.expect(settle(ctl_path, board_dir, "front") != blank_front, "no load-error picture in front")
                checks.expect(settle(ctl_path, board_dir, "oled") != blank_back, "no failure text at the back")
                cli.run("loader kill")
                time.sleep(0.5)

                cli.run("loader open lottie_player")
                checks.expect(changes(ctl_path, board_dir, "front"), "the Lottie wave does not play")
                before = picture(ctl_path, board_dir, "front")
                ctl(ctl_path, board_dir, "encoder", "steps=2")
                checks.expect(changes(ctl_path, board_dir, "front"), "the front does not change after the encoder")
                checks.expect(picture(ctl_path, board_dir, "front") != before, "the front picture stayed")
                time.sleep(0.5)
                cli.run("loader kill")
        except (OSError, ValueError, KeyError, TimeoutError, ConnectionError, subprocess.CalledProcessError) as error:
            checks.expect(False, f"{type(error).__name__}: {error}")
        log = device.log_text()
        checks.expect("Failed to load animation" in log, "no \"Failed to load animation\" in the log")
        checks.expect("Failed to override slot" not in log, "a slot override failed")
        for refusal in ("Cannot read", "Not a Lottie file", "Refused"):
            checks.expect(refusal not in log, f"the Lottie service logged {refusal!r}")
        return checks.report("Players on the board", device)


if __name__ == "__main__":
    sys.exit(main())
