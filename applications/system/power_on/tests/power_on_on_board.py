#!/usr/bin/env python3
"""Power On, Software Power Off and the settings menu on a running device, from a fresh card.

First device: the first-start animation plays on both displays; long presses other than Back do
nothing; a long Back with USB plugged leaves the device on and the animation up; a short Ok writes
"done.txt" into the application's data folder and the switch's application starts; after
`korvane-ctl reset` the switch's application follows at once; the off position runs soft off (the
OLED asleep until the switch leaves it); the settings position shows the title card, Ok the list.
Up to the switch's application the first device logs no line at error level.
Second device: a long Back on battery powers the device off.

Usage: power_on_on_board.py <korvane-board> <korvane> <korvane-ctl>
"""
import hashlib
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "services", "cli",
                                "tests"))
from device_session import Checks, Device, png_is_black  # noqa: E402
from device_session import wait_for as session_wait_for  # noqa: E402

MARKER = "ext/apps_data/power_on/done.txt"


def wait_for(condition, timeout=20.0, step=0.1):
    return session_wait_for(condition, timeout, step)


def picture(device, panel):
    """(digest, black) of the panel's picture now."""
    reply = device.control({"cmd": panel})
    with open(reply["png"], "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    return digest, png_is_black(reply["png"])


def animating(device, panel, seconds=5):
    """True when the panel shows two different pictures, not black, within `seconds`."""
    first = picture(device, panel)
    return wait_for(lambda: (lambda now: now[0] != first[0] and not now[1])(picture(device, panel)), seconds, 0.15)


def key(device, name, hold_ms=0):
    return device.click(name, hold_ms)


def starts(device, name):
    return len(re.findall(r"\[Loader\].*Starting " + re.escape(name) + r"\b", device.log_text()))


def error_lines(device):
    """The firmware's log lines at error level."""
    text = re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", device.log_text())
    return re.findall(r"^\d+ \[E\].*$", text, re.M)


def switch_app_tries(device):
    """How often the switch's position application ("kuvo") was started or tried: until the timer
    application is built the loader refuses it by name."""
    return starts(device, "Kuvo") + device.log_text().count('Application "kuvo" not found')


def first_device(board, firmware, ctl_path, checks):
    with Device(board, firmware, fresh_card=True) as device:
        marker = device.card(MARKER)
        checks.expect(wait_for(lambda: starts(device, "Power On") == 1), "Power On did not start")
        checks.expect(animating(device, "front"), "no first-start animation in front")
        checks.expect(animating(device, "oled"), "no first-start animation at the back")

        # The desktop asks Power On to leave once the board has reported the switch (about half a
        # second after the start, logged only at debug level); the keys count from then on.
        time.sleep(1.5)
        checks.expect(key(device, "start", hold_ms=1500), "long Start refused")
        checks.expect(device.control({"cmd": "usb", "state": "plug"}).get("ok"), "USB could not be plugged")
        checks.expect(key(device, "back", hold_ms=1500), "long Back refused")
        time.sleep(1.0)
        checks.expect(device.control({"cmd": "status"})["power"] == "on", "long Back with USB switched the device off")
        checks.expect(not os.path.exists(marker), "a long press confirmed")
        checks.expect(switch_app_tries(device) == 0, "Power On left without confirmation")
        checks.expect(animating(device, "front"), "the first-start animation went away")

        checks.expect(key(device, "ok"), "Ok refused")
        checks.expect(wait_for(lambda: os.path.exists(marker)), "Ok did not write the marker")
        checks.expect(wait_for(lambda: switch_app_tries(device) >= 1), "the switch's application did not follow")
        # A fresh board, from its first start to the switch's application, logs no error.
        checks.expect(wait_for(lambda: starts(device, "Kuvo") == 1), "the timer application did not start")
        checks.lines("error lines of the first boot", error_lines(device), unwanted=[r"."])

        # Confirmed: after a reset Power On gives way as soon as the desktop asks.
        before = switch_app_tries(device)
        subprocess.run([ctl_path, "--dir", os.path.join(device.folder, "board"), "reset"], check=True,
                       capture_output=True, timeout=30)
        checks.expect(wait_for(lambda: starts(device, "Power On") == 2, 30), "Power On did not start again")
        checks.expect(wait_for(lambda: switch_app_tries(device) > before, 10), "no switch application after the reset")

        checks.expect(device.control({"cmd": "switch", "position": "off"}).get("ok"), "switch refused")
        checks.expect(wait_for(lambda: starts(device, "Software Power Off") == 1), "soft off did not start")
        checks.expect(wait_for(lambda: not device.control({"cmd": "oled"})["display_on"]), "the OLED stays awake")
        checks.expect(wait_for(lambda: picture(device, "front")[1], 5), "the front display is not dark after turning off")

        checks.expect(device.control({"cmd": "switch", "position": "settings"}).get("ok"), "switch refused")
        checks.expect(wait_for(lambda: starts(device, "Settings menu") == 1), "the settings menu did not start")
        checks.expect(wait_for(lambda: device.control({"cmd": "oled"})["display_on"]), "the OLED stays asleep")
        checks.expect(wait_for(lambda: not picture(device, "oled")[1], 5), "no title card at the back")
        title = picture(device, "oled")[0]
        checks.expect(key(device, "ok"), "Ok refused")
        checks.expect(wait_for(lambda: picture(device, "oled")[0] != title, 5), "Ok did not open the list")
        checks.expect(device.control({"cmd": "status"})["firmware"]["running"], "the firmware stopped")
    return device


def second_device(board, firmware, checks):
    with Device(board, firmware, fresh_card=True) as device:
        checks.expect(wait_for(lambda: starts(device, "Power On") == 1), "Power On did not start")
        checks.expect(animating(device, "front"), "no first-start animation in front")
        time.sleep(1.5)
        checks.expect(key(device, "back", hold_ms=1500), "long Back refused")
        checks.expect(wait_for(lambda: device.control({"cmd": "status"})["power"] == "off"),
                      "long Back on battery did not power the device off")
        checks.expect(wait_for(lambda: not device.control({"cmd": "status"})["firmware"]["running"]),
                      "the firmware still runs")
        checks.expect(not os.path.exists(device.card(MARKER)), "powering off confirmed")
    return device


def main():
    board, firmware, ctl_path = sys.argv[1:4]
    checks = Checks()
    device = first_device(board, firmware, ctl_path, checks)
    if not checks.failures:
        device = second_device(board, firmware, checks)
    return checks.report("power_on_on_board", device)


if __name__ == "__main__":
    sys.exit(main())
