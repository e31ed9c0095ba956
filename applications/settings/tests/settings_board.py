"""What the settings applications' board scenarios share: waiting, keys, loader starts, opening an
entry of the settings menu, and a saved Wi-Fi network the board's radio lets the device join."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "services", "cli", "tests"))
from device_session import Checks, Device  # noqa: E402,F401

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
