"""What the settings applications' board scenarios share: waiting, keys, loader starts, opening an
entry of the settings menu, a saved Wi-Fi network the board's radio lets the device join, and
both displays compared with golden lit-pixel maps."""
import json
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "services", "cli", "tests"))
from device_session import Checks, Device, lit_alike, png_lit, png_pixels, settled  # noqa: E402,F401
from device_session import wait_for as session_wait_for  # noqa: E402

PASSPHRASE = "secret123"
WIFI_SETTINGS = "ext/apps_data/wifi/settings.json"
SAVED_WIFI = ('{"version":1,"values":{"credentials":{"ssid":"%s","passphrase":"' + PASSPHRASE + '","security":"wpa2"},'
              '"ip_config":{"management":"dhcp","ipv4":{"address":"0.0.0.0","mask":"255.255.255.0",'
              '"gateway":"0.0.0.0"}}}}')


def wait_for(condition, timeout=30, step=0.1):
    return session_wait_for(condition, timeout, step)


def key(device, name):
    return device.click(name)


def press(device, name, steps=0):
    """`steps` of the encoder first, then a click of the key `name`, and a second for the scene."""
    if steps:
        device.control({"cmd": "encoder", "steps": steps})
        time.sleep(0.5)
    key(device, name)
    time.sleep(1)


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


def join_wifi(device, checks, ssid="Home"):
    """Saves the network `ssid`, lets the radio hear it and resets, so that the device joins it."""
    path = device.card(WIFI_SETTINGS)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(SAVED_WIFI % ssid)
    device.control({"cmd": "wifi_networks", "ssid": ssid, "passphrase": PASSPHRASE, "security": "wpa2"})
    device.control({"cmd": "reset"})
    checks.expect(wait_for(lambda: device.control({"cmd": "wifi_status"}).get("state") == "associated", 90),
                  f"never associated: {device.control({'cmd': 'wifi_status'})}")
    device.wait_desktop_settled()
    return path


def grey_icon(device):
    """The settings menu's icons on the front display (its first columns: the selected entry's and
    parts of its neighbours'): lit pixels, all of them grey."""
    _, _, channels, rows = png_pixels(device.control({"cmd": "front"})["png"])
    lit = [row[x * channels:x * channels + 3] for row in rows for x in range(10)]
    lit = [p for p in lit if any(p)]
    return bool(lit) and all(max(p) - min(p) <= 8 for p in lit)


# The status bar at the OLED's right edge follows the battery and USB: not the scene's.
STATUS_BAR_X = 146


def show(picture):
    return "\n".join("".join(".#"[v] for v in row) for row in picture)


class Frames:
    """Both displays of a scene as lit-pixel maps, compared with the goldens <name>_front.json and
    <name>_oled.json of `folder`, give or take a few pixels; with `update` the goldens are written
    instead, and the pictures copied as PNGs into <temp>/settings_frames/<application> to be looked at."""

    def __init__(self, device, checks, folder, update=False):
        self.device = device
        self.checks = checks
        self.folder = folder
        self.update = update

    def front(self):
        return png_lit(self.device.control({"cmd": "front"})["png"])

    def oled(self):
        return [row[:STATUS_BAR_X] for row in png_lit(self.device.control({"cmd": "oled"})["png"])]

    def drawn(self, before, timeout=5):
        """After an input: until the back display no longer shows `before` (or `timeout` seconds
        went by: not every input changes it), then until it has settled. On a loaded machine a
        fixed pause let the next input reach a view that was still on its way."""
        deadline = time.monotonic() + timeout
        while self.oled() == before and time.monotonic() < deadline:
            time.sleep(0.05)
        settled(self.oled)

    def seen(self, display, rows=None, blank=None, settle=True):
        """The display's settled picture (or, without `settle`, one sample: a scene that lasts
        only moments), cut to `rows` and with the `blank` boxes dark."""
        sample = self.front if display == "front" else self.oled
        picture = settled(sample) if settle else sample()
        for x0, y0, x1, y1 in (blank or {}).get(display, ()):
            for y in range(y0, min(y1, len(picture))):
                picture[y][x0:x1] = [0] * len(picture[y][x0:x1])
        return picture[:(rows or {}).get(display, len(picture))]

    def check(self, name, rows=None, blank=None, timeout=15, report=True, settle=True):
        """The scene against its goldens, waited for up to `timeout` seconds (the device may still
        be on its way to it). `rows`: display -> how many rows from the top count (the rest differs
        from board to board); `blank`: display -> (x0, y0, x1, y1) boxes left out (a countdown).
        Without `report` a difference is only returned (False), for the caller to judge; without
        `settle` each display is one sample (a scene too short to wait for it to settle)."""
        displays = ("front", "oled")
        paths = {d: os.path.join(self.folder, f"{name}_{d}.json") for d in displays}
        if self.update:
            application = os.path.basename(os.path.dirname(os.path.dirname(os.path.abspath(self.folder))))
            pictures = os.path.join(tempfile.gettempdir(), "settings_frames", application)
            os.makedirs(pictures, exist_ok=True)
            os.makedirs(self.folder, exist_ok=True)
            for display in displays:
                picture = self.seen(display, rows, blank, settle)
                with open(paths[display], "w") as f:
                    f.write("[\n" + ",\n".join(json.dumps("".join(map(str, row))) for row in picture) + "\n]\n")
                shutil.copy(self.device.control({"cmd": display})["png"], os.path.join(pictures, f"{name}_{display}.png"))
                print(f"{name}_{display}\n{show(picture)}")
            return True
        expected = {}
        for display in displays:
            with open(paths[display]) as f:
                picture = [[int(c) for c in row] for row in json.load(f)]
            expected[display] = picture[:(rows or {}).get(display, len(picture))]
        # Both displays of one moment: a scene that lasts a few seconds is not mixed with the next.
        deadline = time.monotonic() + timeout
        while True:
            seen = {display: self.seen(display, rows, blank, settle) for display in displays}
            wrong = [display for display in displays if not lit_alike(expected[display], seen[display])]
            if not wrong or time.monotonic() >= deadline:
                break
            time.sleep(0.3)
        for display in wrong if report else ():
            self.checks.expect(False, f"{name}_{display} differs:\n{show(seen[display])}\nexpected\n"
                                      f"{show(expected[display])}")
        return not wrong
