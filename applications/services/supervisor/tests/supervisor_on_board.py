#!/usr/bin/env python3
"""The supervisor on a running device (board and firmware):

- Back+Start held through the co-processor model's keys: 0.5 s does nothing; 1.5 s shuts storage
  down (a storage command waits), and the release revives it (the command completes). Held again,
  with the Wi-Fi service reading its saved network from the stopped storage after a reset of the
  co-processor, a reboot still comes.
- The battery taken out: the battery warning.
- A broken link frame early after start: the link warning, no restart; the same more than 30 s
  after a start: the firmware starts again.
- A card whose metadata has no usable partitions: the partition warning; Ok through the model's
  keys partitions the card and the device restarts with both partitions OK.

Usage: supervisor_on_board.py <korvane-board> <korvane>
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "tests"))
from device_session import PROMPT, Checks, Device, png_rows  # noqa: E402


def wait_for(condition, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


def key(device, name, action):
    return device.control({"cmd": "key", "key": name, "action": action}).get("ok")


def starts(device):
    """Firmware images started so far: a reboot is an exec within the same process, so the
    board counts it by the new image's hello."""
    return device.control({"cmd": "status"})["firmware"]["hellos"]


def reset_keys(device, cli, checks):
    log_at = len(device.log_text())
    checks.expect(key(device, "back", "press") and key(device, "start", "press"), "keys refused")
    time.sleep(0.5)
    key(device, "start", "release")
    key(device, "back", "release")
    time.sleep(1.0)
    text = device.log_text()[log_at:]
    checks.expect("Reset combo released event received" in text, "short hold: no release event\n" + text)
    checks.expect("Reset imminent" not in text and "False alarm" not in text, "short hold acted:\n" + text)

    log_at = len(device.log_text())
    key(device, "back", "press")
    key(device, "start", "press")
    checks.expect(wait_for(lambda: "Reset imminent" in device.log_text()[log_at:], 10), "long hold: no shutdown")
    # Storage waits while it is shut down: the command does not answer.
    cli.send("storage stat /ext\r")
    try:
        early = cli.read_until(PROMPT, 1.0)
        checks.expect(False, f"storage answered while shut down: {early!r}")
    except TimeoutError:
        pass
    key(device, "start", "release")
    key(device, "back", "release")
    try:
        cli.read_until(PROMPT, 10)
    except TimeoutError:
        checks.expect(False, "storage never answered after the release")
    checks.expect("False alarm, reset cancelled" in device.log_text()[log_at:], "release: no revive")


def reboot_while_keys_hold_storage(device, cli, checks):
    log_at = len(device.log_text())
    key(device, "back", "press")
    key(device, "start", "press")
    checks.expect(wait_for(lambda: "Reset imminent" in device.log_text()[log_at:], 10), "long hold: no shutdown")
    # The co-processor's reset brings its link up again, and the Wi-Fi service then reads its saved
    # network: from storage that is down, so that its loop waits there.
    cli.send("power reboot 917\r")
    wifi_again = re.compile(r"\[WifiSrv\] (\x1b\[0m)?Initializing")
    checks.expect(wait_for(lambda: wifi_again.search(device.log_text()[log_at:]) is not None, 20),
                  "co-processor reset: Wi-Fi not initialised again")
    first = starts(device)
    cli.send("power reboot u5\r")
    checks.expect(wait_for(lambda: starts(device) == first + 1, 30),
                  "reboot while the keys hold storage: no new start\n" + device.log_text()[log_at:][-3000:])
    key(device, "start", "release")
    key(device, "back", "release")


def oled_left(device):
    """The OLED picture left of the status bar, which holds the right 12 columns (the battery's
    own icon there changes with the battery)."""
    reply = device.control({"cmd": "oled"})
    return [row[:148] for row in png_rows(reply["png"])]


def battery_removed(device, checks):
    # The switch position's application draws on the OLED too: the warning is what changes it.
    device.wait_desktop_settled()
    time.sleep(1.0)
    calm = oled_left(device)
    log_at = len(device.log_text())
    # On USB, so that the board keeps the firmware powered without its battery.
    checks.expect(device.control({"cmd": "usb", "state": "plug"}).get("ok"), "usb plug refused")
    checks.expect(device.control({"cmd": "battery", "present": 0}).get("ok"), "battery present=0 refused")
    checks.expect(wait_for(lambda: "Battery not present warning received" in device.log_text()[log_at:], 15),
                  "no battery warning")
    checks.expect(wait_for(lambda: oled_left(device) != calm, 10), "the warning is not on the OLED")
    device.control({"cmd": "battery", "present": 1})
    checks.expect(wait_for(lambda: "Battery present event received" in device.log_text()[log_at:], 15),
                  "battery back: no event")
    checks.expect(wait_for(lambda: oled_left(device) == calm, 10), "the warning stays on the OLED")
    device.control({"cmd": "usb", "state": "unplug"})


def link_errors(device, checks, started):
    first = starts(device)
    log_at = len(device.log_text())
    device.control({"cmd": "coprocessor_fault", "fault": "bad_check"})
    checks.expect(wait_for(lambda: "Intercom error received" in device.log_text()[log_at:], 15),
                  "early link error: no warning")
    time.sleep(2)
    checks.expect(starts(device) == first, "early link error restarted the firmware")
    device.control({"cmd": "coprocessor_fault", "fault": "clear"})

    # A new start, then more than 30 s of it.
    device.control({"cmd": "reset"})
    checks.expect(wait_for(lambda: starts(device) == first + 1, 30), "reset: no new start")
    with device.session():
        pass
    time.sleep(32)
    log_at = len(device.log_text())
    device.control({"cmd": "coprocessor_fault", "fault": "bad_check"})
    checks.expect(wait_for(lambda: starts(device) == first + 2, 30),
                  "late link error: no new start\n" + device.log_text()[log_at:][-3000:])
    checks.expect("Rebooting..." in device.log_text()[log_at:], "late link error: no \"Rebooting...\"")
    device.control({"cmd": "coprocessor_fault", "fault": "clear"})


class PreparedDevice(Device):
    """A device whose card folder is laid out before the board first starts."""

    def __init__(self, board, firmware, card_json):
        super().__init__(board, firmware)
        card = os.path.join(self.folder, "board", "card")
        os.makedirs(os.path.join(card, "bkp"), exist_ok=True)
        os.makedirs(os.path.join(card, "ext"), exist_ok=True)
        with open(os.path.join(card, "card.json"), "w") as f:
            json.dump(card_json, f)


def no_partitions(board, firmware, checks):
    card = {"card": {"kind": "mmc", "sectors": 0x1000000, "manufacturer_id": 0x15, "oem_id": "KV",
                     "product_name": "KVCARD", "revision": 1, "serial": 1, "month": 1, "year": 2025},
            "partitions": []}
    with PreparedDevice(board, firmware, card) as device:
        with device.session():
            pass
        checks.expect(wait_for(lambda: "No partitions found" in device.log_text(), 15),
                      "no partitions: no warning\n" + device.log_tail())
        first = starts(device)
        # The model refuses keys until the firmware listens on the input channel.
        checks.expect(wait_for(lambda: key(device, "ok", "click"), 15), "Ok refused")
        checks.expect(wait_for(lambda: starts(device) == first + 1, 30), "Ok: no restart\n" + device.log_tail())
        checks.expect(wait_for(lambda: "All partitions are OK" in device.log_text(), 30),
                      "after Ok: partitions not OK\n" + device.log_tail())
        checks.expect("Filesystem was successfully created" in device.log_text(), "no success line")


def main():
    board, firmware = sys.argv[1:3]
    checks = Checks()
    with Device(board, firmware) as device:
        started = time.monotonic()
        with device.session() as cli:
            checks.expect(wait_for(lambda: "All partitions are OK" in device.log_text(), 15), "fresh card not OK")
            reset_keys(device, cli, checks)
            reboot_while_keys_hold_storage(device, cli, checks)
        battery_removed(device, checks)
        link_errors(device, checks, started)
        if checks.failures:
            print("--- board and firmware\n" + device.log_tail(80))
    no_partitions(board, firmware, checks)
    return checks.report("supervisor_on_board")


if __name__ == "__main__":
    sys.exit(main())
