#!/usr/bin/env python3
"""The account settings on a running device, the cloud played by a paho-mqtt client on a mosquitto
on loopback (the MQTT scenarios' broker), which the device reaches through its custom profile once
it has joined the board's access point.

- Not linked: "Get pairing code" asks the cloud for a PIN; the PIN is shown with its countdown and
  the account page's host; a countdown that runs out asks again.
- The broker cut four times while PIN requests wait: the PIN asked for once it is back is shown.
- The cloud links the device: "Connecting...", then the account with its shortened address, also
  at once when the application opens again.
- Unlink, first cancelled, then confirmed: the cloud hears it, the settings menu shows the account
  grey.
- A cloud that does not answer: "Cannot connect", Ok leads to the Wi-Fi settings.
- Wi-Fi given up while the PIN is shown, and (joined again) while a PIN request still waits for
  the cloud: the Wi-Fi settings open.

Both displays of each scene are compared with golden lit-pixel maps (--update-goldens rewrites them).

Usage: account_settings_on_board.py <korvane-board> <korvane> <account page host> [--update-goldens]
       (Debian's python3: paho-mqtt)
"""
import json
import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "services", "mqtt", "tests"))
from settings_board import Checks, Device, Frames, grey_icon, join_wifi, open_entry, press, starts, wait_for  # noqa: E402
from mqtt_broker import Cloud, Relay, loopback_broker  # noqa: E402

GOLDEN_DIR = os.path.join(HERE, "golden")
MQTT_SETTINGS = "ext/apps_data/mqtt/settings.json"
ACCOUNT = 3  # the entry's place in the settings menu
# The countdown beside the PIN moves every second: left out of the comparison.
COUNTDOWN = {"front": [(42, 0, 72, 16)], "oled": [(0, 34, 146, 47)]}
# The host the goldens show under "Enter this code on"; a build for another shows only what is above.
GOLDEN_HOST = "account.korvane.example"
ABOVE_HOST = {"oled": 60}


class CloudStandIn:
    """The cloud's side of linking, on the device's topics (learnt from its first request)."""

    def __init__(self, broker):
        self.client = Cloud(broker.ports["cloud"], ["devices/+/up/v1/#", "sessions/+/up/v1/#"])

    def requests(self):
        return [t for t, _ in self.client.received() if t.endswith("/up/v1/link/request")]

    def down(self):
        return self.requests()[0].replace("/up/v1/link/request", "/down/v1/")

    def pin(self, code, seconds_left):
        self.client.publish(self.down() + "link/otp", json.dumps({"code": code, "expires_at": int(time.time())
                                                                  + seconds_left}))

    def link(self, email):
        self.client.publish(self.down() + "link/token", json.dumps({"session_id": "sess-1", "token": "tok-1",
                                                                    "email": email, "user_id": "u1"}))

    def unlinks(self):
        return [t for t, _ in self.client.received() if t == "sessions/sess-1/up/v1/unlink"]

    def close(self):
        self.client.close()


def connects(device):
    return len(re.findall(r"MQTT Connected", device.log_text()))


def run(device, checks, cloud, relay, frames, host):
    def asked(count):
        return wait_for(lambda: len(cloud.requests()) > count, 15)

    join_wifi(device, checks)
    checks.expect(wait_for(lambda: connects(device) > 0, 60), "the device never reached the broker")
    # The PINs' expiry is the cloud's clock: the device's is set to it.
    with device.session() as cli:
        cli.run(time.strftime("date %Y-%m-%dT%H:%M:%SZ", time.gmtime()))

    # Not linked: a PIN on request, another when its countdown runs out.
    open_entry(device, checks, ACCOUNT, "Account settings")
    frames.check("board_not_linked")
    press(device, "ok")
    checks.expect(asked(0), "no PIN asked for")
    cloud.pin("4821", 2)
    checks.expect(asked(1), "no new PIN asked for when the countdown ran out")
    pins = device.log_text().count("Link PIN received")
    cloud.pin("4821", 600)
    checks.expect(wait_for(lambda: device.log_text().count("Link PIN received") > pins, 15), "the PIN never arrived")
    frames.check("board_pin", rows=None if host == GOLDEN_HOST else ABOVE_HOST, blank=COUNTDOWN)

    # The broker cut again and again while PIN requests wait (Ok asks anew and restarts the 3 s
    # limit): the application keeps up with every change of the connection, and once the broker
    # is back the newest request's PIN is what it shows.
    seen = connects(device)
    relay.cut()
    cuts = 1
    end = time.monotonic() + 60
    back = False
    while time.monotonic() < end:
        press(device, "ok")
        if connects(device) > seen:
            seen = connects(device)
            back = cuts == 4
            if back:
                break
            relay.cut()
            cuts += 1
        time.sleep(1)
    checks.expect(back, f"after {cuts} cuts the device did not come back to the broker within 60 s")
    count = len(cloud.requests())
    press(device, "ok")
    checks.expect(asked(count), "no PIN asked for once the broker was back")
    pins = device.log_text().count("Link PIN received")
    cloud.pin("4821", 600)
    checks.expect(wait_for(lambda: device.log_text().count("Link PIN received") > pins, 15),
                  "the PIN asked for after the cuts never arrived")
    frames.check("board_pin", rows=None if host == GOLDEN_HOST else ABOVE_HOST, blank=COUNTDOWN)

    # The cloud links: "Connecting...", then the account; so also when the application opens again.
    before = connects(device)
    cloud.link("jane@example.com")
    checks.expect(wait_for(lambda: connects(device) > before, 30), "no new connection once linked")
    frames.check("board_linked")
    menu = starts(device, "Settings menu")
    press(device, "back")
    checks.expect(wait_for(lambda: starts(device, "Settings menu") > menu), "Back did not reopen the menu")
    open_entry(device, checks, ACCOUNT, "Account settings")
    frames.check("board_linked")
    checks.expect(not grey_icon(device), "the linked account's icon is grey")

    # Unlink: Cancel first, then Unlink: the cloud hears it and the menu shows the account grey.
    press(device, "ok")
    frames.check("board_linked_menu")
    press(device, "ok")
    frames.check("board_unlink")
    menu = starts(device, "Settings menu")
    press(device, "ok")
    checks.expect(starts(device, "Settings menu") == menu, "Cancel left the application")
    frames.check("board_linked_menu")
    press(device, "ok")
    before = connects(device)
    press(device, "ok", -1)
    checks.expect(wait_for(lambda: starts(device, "Settings menu") > menu), "Unlink did not reopen the menu")
    checks.expect(wait_for(lambda: cloud.unlinks(), 15), "the cloud never heard of the unlink")
    checks.expect(wait_for(lambda: connects(device) > before, 30), "no new connection once unlinked")
    # Where the menu's list stands when it comes back differs from run to run: no golden of it.
    checks.expect(wait_for(lambda: grey_icon(device), 10), "the menu's account icon is not grey after unlinking")

    # A silent cloud: "Cannot connect" after 3 s; Ok leads to the Wi-Fi settings.
    count = len(cloud.requests())
    press(device, "ok")
    press(device, "ok")
    checks.expect(asked(count), "no PIN asked for after unlinking")
    time.sleep(3)
    frames.check("board_cannot_connect")
    wifi = starts(device, "Wifi settings")
    press(device, "ok")
    checks.expect(wait_for(lambda: starts(device, "Wifi settings") > wifi), "Ok on the error did not open Wi-Fi")

    # Wi-Fi given up while the PIN is shown: the Wi-Fi settings take over.
    open_entry(device, checks, ACCOUNT, "Account settings")
    count = len(cloud.requests())
    press(device, "ok")
    checks.expect(asked(count), "no PIN asked for")
    cloud.pin("1234", 600)
    time.sleep(1)
    wifi = starts(device, "Wifi settings")
    checks.expect(device.control({"cmd": "wifi_event", "event": "lost"}).get("ok"), "lost refused")
    checks.expect(device.control({"cmd": "wifi_event", "event": "abandoned"}).get("ok"), "abandoned refused")
    checks.expect(wait_for(lambda: starts(device, "Wifi settings") > wifi), "Wi-Fi given up: no Wi-Fi settings")

    # Joined again: Wi-Fi given up while the PIN request waits for a cloud that has not answered
    # (it would say "Cannot connect" after 3 s): the Wi-Fi settings take over as well.
    before = connects(device)
    join_wifi(device, checks)
    checks.expect(wait_for(lambda: connects(device) > before, 60), "the device never reached the broker again")
    open_entry(device, checks, ACCOUNT, "Account settings")
    count = len(cloud.requests())
    press(device, "ok")
    checks.expect(asked(count), "no PIN asked for")
    wifi = starts(device, "Wifi settings")
    checks.expect(device.control({"cmd": "wifi_event", "event": "lost"}).get("ok"), "lost refused")
    checks.expect(device.control({"cmd": "wifi_event", "event": "abandoned"}).get("ok"), "abandoned refused")
    checks.expect(wait_for(lambda: starts(device, "Wifi settings") > wifi),
                  "Wi-Fi given up while a PIN was asked for: no Wi-Fi settings")


def main():
    board, firmware, host = sys.argv[1], sys.argv[2], sys.argv[3]
    checks = Checks()
    with loopback_broker("account_settings_") as broker:
        cloud = CloudStandIn(broker)
        # The device's way to the broker, which the scenario can cut.
        relay = Relay(broker.ports["plain"])
        try:
            device = Device(board, firmware)
            path = device.card(MQTT_SETTINGS)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                json.dump({"version": 1, "values": {"profile": "custom",
                                                    "custom_url": f"mqtt://127.0.0.1:{relay.port}"}}, f)
            with device:
                device.wait_desktop_settled()
                try:
                    run(device, checks, cloud, relay, Frames(device, checks, GOLDEN_DIR, "--update-goldens" in sys.argv), host)
                except (OSError, RuntimeError, KeyError, ValueError, IndexError) as e:
                    # Reported with the device's log rather than a bare trace.
                    checks.expect(False, f"stopped: {e!r}")
                checks.expect("[CRASH]" not in device.log_text(), "the firmware crashed")
            return checks.report("account_settings_on_board", device)
        finally:
            relay.close()
            cloud.close()


if __name__ == "__main__":
    sys.exit(main())
