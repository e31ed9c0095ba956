"""What the settings applications' board scenarios share: waiting, keys, loader starts, opening an
entry of the settings menu, a saved Wi-Fi network the board's radio lets the device join, and both
displays' pictures against goldens of their lit pixels."""
import json
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "services", "cli", "tests"))
from device_session import Checks, Device, lit_alike, png_lit  # noqa: E402,F401

PASSPHRASE = "secret123"
WIFI_SETTINGS = "ext/apps_data/wifi/settings.json"
SAVED_WIFI = ('{"version":1,"values":{"credentials":{"ssid":"Home","passphrase":"%s","security":"wpa2"},'
              '"ip_config":{"management":"dhcp","ipv4":{"address":"0.0.0.0","mask":"255.255.255.0",'
              '"gateway":"0.0.0.0"}}}}' % PASSPHRASE)


def wait_for(condition, timeout=30, step=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()


def key(device, name):
    return device.control({"cmd": "key", "key": name, "action": "click", "hold_ms": 50}).get("ok")


def starts(device, name):
    return len(re.findall(r"\[Loader\].*Starting " + re.escape(name) + r"\b", device.log_text()))


def open_entry(device, checks, steps, name):
    """From any position: the settings menu, `steps` entries down its list, Ok; waits until the
    application `name` has started."""
    device.control({"cmd": "switch", "position": "apps"})
    time.sleep(1)
    menu = starts(device, "Settings menu")
    checks.expect(device.control({"cmd": "switch", "position": "settings"}).get("ok"), "switch refused")
    checks.expect(wait_for(lambda: starts(device, "Settings menu") > menu), "no settings menu")
    time.sleep(1)
    key(device, "ok")
    time.sleep(1)
    if steps:
        device.control({"cmd": "encoder", "steps": steps})
        time.sleep(1)
    before = starts(device, name)
    key(device, "ok")
    checks.expect(wait_for(lambda: starts(device, name) > before), f"{name} never started")
    time.sleep(2)


def join_wifi(device, checks):
    """Saves the network "Home", lets the radio hear it and resets, so that the device joins it."""
    path = device.card(WIFI_SETTINGS)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(SAVED_WIFI)
    device.control({"cmd": "wifi_networks", "ssid": "Home", "passphrase": PASSPHRASE, "security": "wpa2"})
    device.control({"cmd": "reset"})
    checks.expect(wait_for(lambda: device.control({"cmd": "wifi_status"}).get("state") == "associated", 90),
                  f"never associated: {device.control({'cmd': 'wifi_status'})}")
    device.wait_desktop_settled()
    return path


def show(picture):
    return "\n".join("".join(".#"[v] for v in row) for row in picture)


class ScreenGoldens:
    """Both displays of a scene as they settle, against the lit maps `name`_front.json and
    `name`_oled.json in `folder` (written instead with `update`). `stable_rows` {name: {display:
    rows}} compares only the rows above what differs from board to board."""

    # The status bar at the back display's right edge follows the battery and USB: not the scene's.
    STATUS_BAR_X = 146

    def __init__(self, device, checks, folder, update, stable_rows=None):
        self.device, self.checks, self.folder, self.update = device, checks, folder, update
        self.stable_rows = stable_rows or {}

    def front(self):
        return png_lit(self.device.control({"cmd": "front"})["png"])

    def oled(self):
        return [row[:self.STATUS_BAR_X] for row in png_lit(self.device.control({"cmd": "oled"})["png"])]

    @staticmethod
    def settled(picture_of, timeout=10):
        previous = picture_of()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            time.sleep(0.4)
            current = picture_of()
            if current == previous:
                return current
            previous = current
        return previous

    def _displays(self):
        return (("front", self.front), ("oled", self.oled))

    def _compared(self, name, display, picture):
        """The golden and the picture, cut to the rows that count."""
        with open(os.path.join(self.folder, f"{name}_{display}.json")) as f:
            expected = [[int(c) for c in row] for row in json.load(f)]
        rows = self.stable_rows.get(name, {}).get(display)
        if rows is not None:
            expected, picture = expected[:rows], picture[:rows]
        return expected, picture

    def alike(self, name):
        """Both displays show the scene now (no waiting, nothing reported)."""
        return all(lit_alike(*self._compared(name, display, picture_of())) for display, picture_of in self._displays())

    def __call__(self, name):
        ok = True
        for display, picture_of in self._displays():
            picture = self.settled(picture_of)
            if self.update:
                os.makedirs(self.folder, exist_ok=True)
                with open(os.path.join(self.folder, f"{name}_{display}.json"), "w") as f:
                    f.write("[\n" + ",\n".join(json.dumps("".join(map(str, row))) for row in picture) + "\n]\n")
                print(f"{name}_{display}\n{show(picture)}")
                continue
            expected, picture = self._compared(name, display, picture)
            if not lit_alike(expected, picture):
                self.checks.expect(False, f"{name}_{display} differs:\n{show(picture)}\nexpected\n{show(expected)}")
                ok = False
        return ok
