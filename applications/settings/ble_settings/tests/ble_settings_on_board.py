#!/usr/bin/env python3
"""The Bluetooth settings on a running device, the phone played by the board's central.

- Nothing paired: the settings menu's first entry opens pairing mode: the radio advertises, the
  status lights blink blue, the OLED shows the device name; Back stops advertising, switches the
  lights off and reopens the menu.
- A central connects during pairing mode: "Connected", then the menu again after 3 s with the
  connection still up.
- Paired: the entry offers "Forget device". A co-processor that stops answering as Forget is
  chosen: back to the menu, the pairing kept. Answering again, Forget removes the bond and stops
  the radio.
- A co-processor that stops answering system commands: the menu's query and opening the
  application go on (the Ready icons; back to the menu), the firmware keeps running.

Both displays of the main scenes are compared with golden lit-pixel maps (--update-goldens
rewrites them).

Usage: ble_settings_on_board.py <korvane-board> <korvane> [--update-goldens]
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests"))
from settings_board import Checks, Device, Frames, key, starts, wait_for  # noqa: E402

GOLDEN_DIR = os.path.join(HERE, "golden")


ADVERTISING = 3
CONNECTED = 5


def ble(device):
    return device.control({"cmd": "ble_status"})


def lights(device):
    return device.control({"cmd": "status_lights"})


def open_from_menu(device, checks, what):
    """Ok on the menu's selected entry (the Bluetooth one) opens the application."""
    before = starts(device, "Ble settings")
    checks.expect(key(device, "ok"), f"{what}: Ok refused")
    checks.expect(wait_for(lambda: starts(device, "Ble settings") > before), f"{what}: the application never started")


def to_forget_dialog(device, checks, frames, what):
    """From the menu, with a device paired: the application on "Forget device", Ok, the dialog."""
    time.sleep(1)
    open_from_menu(device, checks, what)
    time.sleep(1)
    frames.check("board_paired")
    checks.expect(key(device, "ok"), f"{what}: Ok on \"Forget device\" refused")
    time.sleep(1)
    frames.check("board_forget")


def back_in_menu(device, menu_starts, timeout=20):
    return wait_for(lambda: starts(device, "Settings menu") > menu_starts, timeout)


def main():
    board, firmware = sys.argv[1], sys.argv[2]
    checks = Checks()
    with Device(board, firmware) as device:
        frames = Frames(device, checks, GOLDEN_DIR, "--update-goldens" in sys.argv)
        device.wait_desktop_settled()
        checks.expect(device.control({"cmd": "switch", "position": "settings"}).get("ok"), "switch refused")
        checks.expect(wait_for(lambda: starts(device, "Settings menu") > 0), "no settings menu")
        time.sleep(1)
        checks.expect(key(device, "ok"), "Ok on the title card refused")
        time.sleep(1)

        # Pairing mode, then Back.
        open_from_menu(device, checks, "pairing mode")
        checks.expect(wait_for(lambda: ble(device).get("status") == ADVERTISING), f"not advertising: {ble(device)}")
        shown = lights(device)
        checks.expect(wait_for(lambda: lights(device).get("preset") == "blink"), f"no blinking: {shown}")
        shown = lights(device)
        checks.expect((shown.get("red"), shown.get("green"), shown.get("blue")) == (0, 0, 255), f"not blue: {shown}")
        frames.check("board_pairing")
        menu = starts(device, "Settings menu")
        checks.expect(key(device, "back"), "Back refused")
        checks.expect(back_in_menu(device, menu), "Back did not reopen the menu")
        checks.expect(wait_for(lambda: ble(device).get("status") != ADVERTISING), f"still advertising: {ble(device)}")
        checks.expect(wait_for(lambda: lights(device).get("preset") == "off"), f"lights left on: {lights(device)}")

        # A phone connects while pairing mode is shown.
        time.sleep(1)
        open_from_menu(device, checks, "connect")
        checks.expect(wait_for(lambda: ble(device).get("status") == ADVERTISING), "not advertising again")
        menu = starts(device, "Settings menu")
        checks.expect(device.control({"cmd": "ble_central", "action": "connect"}).get("ok"), "the central could not connect")
        connected_at = time.monotonic()
        # "Connected" stays for 3 s only: a machine too slow to picture it settled on both displays
        # meanwhile has the menu back by then, which the comparison cannot hold against the scene.
        shown = frames.check("board_connected", timeout=2.5, report=False)
        checks.expect(shown or starts(device, "Settings menu") > menu, "\"Connected\" differs from its goldens")
        checks.expect(back_in_menu(device, menu), "no menu after the connection")
        checks.expect(time.monotonic() - connected_at >= 2.5, "the menu came before the 3 s of \"Connected\"")
        checks.expect(ble(device).get("status") == CONNECTED, f"the connection did not stay up: {ble(device)}")

        # Paired: forgetting while the co-processor stops answering gives up and keeps the pairing.
        to_forget_dialog(device, checks, frames, "forget without answers")
        checks.expect(device.control({"cmd": "ble_fault", "fault": "no_answer"}).get("ok"), "fault refused")
        menu = starts(device, "Settings menu")
        checks.expect(key(device, "ok"), "Ok on \"Forget\" refused")
        checks.expect(back_in_menu(device, menu, 40), "forgetting without an answer did not return to the menu")
        checks.expect(device.control({"cmd": "status"})["firmware"]["running"], "the firmware stopped")
        checks.expect(ble(device).get("bonds"), f"the pairing went without an answer: {ble(device)}")
        device.control({"cmd": "ble_fault", "fault": "clear"})

        # Paired, answering again: forget it.
        to_forget_dialog(device, checks, frames, "forget")
        menu = starts(device, "Settings menu")
        checks.expect(key(device, "ok"), "Ok on \"Forget\" refused")
        checks.expect(back_in_menu(device, menu), "no menu after forgetting")
        checks.expect(wait_for(lambda: ble(device).get("bonds") == []), f"the bond stayed: {ble(device)}")
        checks.expect(wait_for(lambda: ble(device).get("status") not in (ADVERTISING, CONNECTED)),
                      f"the radio stayed on: {ble(device)}")

        # On a loaded machine the answer to the Disable that follows the forgetting can be lost
        # ("Packet lost!": the service's thread was busy); the firmware then still takes the radio
        # for advertising and answers the next start itself, without the co-processor. Pairing mode
        # once more with answers, then Back, stops the radio in the firmware's view too.
        time.sleep(1)
        open_from_menu(device, checks, "pairing mode again")
        checks.expect(wait_for(lambda: lights(device).get("preset") == "blink"), f"no blinking: {lights(device)}")
        menu = starts(device, "Settings menu")
        checks.expect(key(device, "back"), "Back refused")
        checks.expect(back_in_menu(device, menu), "Back did not reopen the menu")
        checks.expect(wait_for(lambda: lights(device).get("preset") == "off"), f"lights left on: {lights(device)}")

        # The co-processor stops answering: the menu's query and the application survive it.
        checks.expect(device.control({"cmd": "ble_fault", "fault": "no_answer"}).get("ok"), "fault refused")
        menu = starts(device, "Settings menu")
        checks.expect(device.control({"cmd": "switch", "position": "apps"}).get("ok"), "switch refused")
        time.sleep(1)
        checks.expect(device.control({"cmd": "switch", "position": "settings"}).get("ok"), "switch refused")
        checks.expect(back_in_menu(device, menu, 40), "the menu did not open without Bluetooth answers")
        time.sleep(1)
        checks.expect(key(device, "ok"), "Ok on the title card refused")
        time.sleep(1)
        menu = starts(device, "Settings menu")
        open_from_menu(device, checks, "no answer")
        checks.expect(back_in_menu(device, menu, 40), "a start without an answer did not return to the menu")
        checks.expect(device.control({"cmd": "status"})["firmware"]["running"], "the firmware stopped")
        checks.expect("[CRASH]" not in device.log_text(), "the firmware crashed")
        device.control({"cmd": "ble_fault", "fault": "clear"})
        return checks.report("ble_settings_on_board", device)


if __name__ == "__main__":
    sys.exit(main())
