#!/usr/bin/env python3
"""The settings applications on a running device (board and firmware), worked with the mode
switch, the keys and the encoder as a person would: the settings menu's entries in table order
with their values, Sound (the volume saved and the change sound played), Brightness (manual level
in the brightness control's file and at the front display's LED drivers, the status lights white
while open), Time (a zone with summer time chosen in July, the 12-hour format), About (its pages),
System (the figures following the battery, shutting down with USB, "Dev mode" and the debug list
after a restart).

Pictures of both displays are compared with goldens by their lit pixels, give or take a few.

Usage: settings_apps_on_board.py <korvane-board> <korvane> [--update-goldens]
"""
import json
import os
import re
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from settings_board import Checks, Device, Frames, lit_alike, png_pixels  # noqa: E402

GOLDEN_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
# The identity differs from board to board: of the General page only the rows above the serial
# number are the same everywhere.
STABLE_ROWS = {"about_general": {"front": 8, "oled": 33}}
# The menu's entries in table order.
ENTRIES = ["ble_settings", "wifi_settings", "matter_settings", "account_settings", "sound_settings",
           "brightness_settings", "time_settings", "firmware_settings", "system_settings", "about",
           "debug_app_list"]
# The front display's brightness in percent for each level the brightness control works in (a
# manual brightness counts by its tens).
FRONT_PERCENT = [25, 25, 28, 31, 37, 43, 52, 61, 73, 85, 100]
# The level the board's light at start (100 lux) gives in automatic mode.
START_LIGHT_LEVEL = 3


def wait_for(condition, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return False


def as_float(x):
    return struct.unpack("f", struct.pack("f", x))[0]


# The front display's gamma as its driver works it out, in single precision: 0.35.
GAMMA_POWER = as_float(1.0 / as_float(0.35))


def grey_values(percent):
    """The grey values the LED drivers can get at `percent` brightness, one for each colour level of
    a pixel, give or take one for the rounding."""
    scale = as_float(percent * 65535 // 100)
    values = set()
    for level in range(256):
        grey = int(as_float(scale * as_float(as_float(level / 255.0) ** GAMMA_POWER)))
        values.update((grey - 1, grey, grey + 1))
    return values


def png16_samples(path):
    """The distinct samples of a non-interlaced 16-bit PNG."""
    rows = png_pixels(path)[3]
    return {row[i] << 8 | row[i + 1] for row in rows for i in range(0, len(row), 2)}


# Each brightness the front can have, by the grey values it gives.
GREY_VALUES = {percent: grey_values(percent) for percent in range(101)}


def main():
    board, firmware = sys.argv[1:3]
    update = "--update-goldens" in sys.argv
    checks = Checks()
    device = Device(board, firmware)
    # A volume the audio service finds at its start: 0.33 shows as 35 %.
    os.makedirs(device.card("ext/apps_data/audio"), exist_ok=True)
    with open(device.card("ext/apps_data/audio/audio.json"), "w") as f:
        json.dump({"volume": 0.33}, f)
    with device:
        goldens = Frames(device, checks, GOLDEN_DIR, update)
        oled = goldens.oled

        def golden(name):
            return goldens.check(name, STABLE_ROWS.get(name))

        def key(name):
            before = oled()
            device.click(name)
            goldens.drawn(before)

        def encoder(steps):
            if steps:
                before = oled()
                device.control({"cmd": "encoder", "steps": steps})
                goldens.drawn(before)

        def starts(name):
            return len(re.findall(r"\[Loader\].*Starting " + re.escape(name) + r"$", device.log_text(), re.M))

        def card_json(path):
            try:
                with open(device.card(path)) as f:
                    return json.load(f)
            except (OSError, ValueError):
                return None

        def open_entry(appid, name, shown=ENTRIES):
            """From wherever the menu stands to `appid`, opened."""
            count = starts(name)
            encoder(-len(shown))
            encoder(shown.index(appid))
            key("ok")
            checks.expect(wait_for(lambda: starts(name) > count), f"{name} did not start")
            time.sleep(1.0)

        def back_to_menu():
            count = starts("Settings menu")
            key("back")
            checks.expect(wait_for(lambda: starts("Settings menu") > count), "Back did not return to the menu")
            time.sleep(1.0)

        def enter_settings(count=None):
            """The switch to settings (or, after a restart with the switch there, the menu's
            start after `count` starts), then Ok past the title card."""
            if count is None:
                count = starts("Settings menu")
                device.control({"cmd": "switch", "position": "settings"})
            checks.expect(wait_for(lambda: starts("Settings menu") > count, 60), "no settings menu")
            time.sleep(1.5)
            key("ok")
            time.sleep(1.0)

        with device.session() as cli:
            device.control({"cmd": "battery", "present": 1, "voltage_mv": 3900, "current_ma": 0, "charge": 80})
            device.control({"cmd": "usb", "state": "unplug"})
            device.wait_desktop_settled()
            cli.run("date 2026-07-15T12:00:00Z")
            enter_settings()
            golden("menu")

            # Sound: 0.33 opens at 35; a step saves 40 and plays the change sound; Ok leaves.
            open_entry("sound_settings", "Sound settings")
            golden("sound_35")
            frames = device.control({"cmd": "amplifier"})["frames"]
            encoder(1)
            checks.expect(wait_for(lambda: abs((card_json("ext/apps_data/audio/audio.json") or {}).get("volume", 0) - 0.4)
                                   < 1e-6),
                          f"volume 40 % not saved: {card_json('ext/apps_data/audio/audio.json')}")
            checks.expect(wait_for(lambda: device.control({"cmd": "amplifier"})["frames"] > frames),
                          "no change sound reached the amplifier")
            count = starts("Settings menu")
            key("ok")
            checks.expect(wait_for(lambda: starts("Settings menu") > count), "Ok did not leave Sound")
            time.sleep(1.0)
            golden("menu_after_sound")

            # Brightness: automatic shows only "Mode"; manual starts at 50; each step saves 5 more.
            # The LED drivers of the front display get the level in force: whatever the picture,
            # its grey values are those of one brightness only.
            def front_brightness():
                samples = png16_samples(device.control({"cmd": "front", "raw": 1, "file": "front_raw.png"})["png"])
                return [percent for percent, values in GREY_VALUES.items() if samples <= values]

            def front_at(percent, what):
                checks.expect(wait_for(lambda: front_brightness() == [percent]),
                              f"{what}: the front's LED drivers hold the grey values of {front_brightness()} %, "
                              f"not of {percent} %")
            open_entry("brightness_settings", "Brightness settings", ENTRIES[0:])
            golden("brightness_auto")
            front_at(FRONT_PERCENT[START_LIGHT_LEVEL], "automatic")
            lights = device.control({"cmd": "status_lights"})
            checks.expect((lights.get("red"), lights.get("green"), lights.get("blue")) == (255, 255, 255),
                          f"status lights not white while open: {lights}")
            key("ok")
            encoder(-1)

            def brightness():
                values = (card_json("ext/apps_data/brightness_control/config.json") or {}).get("values", {})
                return values.get("mode"), values.get("brightness")
            checks.expect(wait_for(lambda: brightness()[1] == 50 and brightness()[0] not in (None, 0, "auto", "Auto")),
                          f"manual 50 not saved: {brightness()}")
            front_at(FRONT_PERCENT[50 // 10], "manual 50")
            key("ok")
            encoder(1)
            key("ok")
            # While editing, each step reaches the service and the LED drivers at once: 60 a level
            # up, 55 back on 50's level (a manual brightness counts by its tens).
            for step, level in ((1, 55), (1, 60), (-1, 55)):
                encoder(step)
                checks.expect(wait_for(lambda: brightness()[1] == level), f"level {level} not saved: {brightness()}")
                front_at(FRONT_PERCENT[level // 10], f"manual {level}")
            key("ok")
            golden("brightness_manual_55")
            back_to_menu()
            lights = device.control({"cmd": "status_lights"})
            checks.expect(lights.get("preset") != "static_color" or lights.get("commands", 0) > 0,
                          f"status lights: {lights}")

            # Time: "Europe/Berlin" chosen in July shows "CEST"; "12h" is saved at once.
            zones = json.loads(device.http_get("/api/time/tzlist"))
            names = [z["name"] if isinstance(z, dict) else z for z in (zones.get("list") if isinstance(zones, dict) else zones)]
            open_entry("time_settings", "Time settings", ENTRIES)
            golden("time_utc")
            key("ok")
            time.sleep(1.0)
            encoder(names.index("Berlin") - names.index("Universal"))
            key("ok")
            checks.expect(wait_for(lambda: "Berlin" in json.dumps(card_json("ext/apps_data/time/settings.json"))),
                          f"zone not saved: {card_json('ext/apps_data/time/settings.json')}")
            time.sleep(1.0)
            golden("time_cest")
            encoder(1)
            key("ok")
            time.sleep(1.0)
            key("ok")
            encoder(1)
            checks.expect(wait_for(lambda: "12" in json.dumps((card_json("ext/apps_data/time/settings.json") or {})
                                                              .get("values", {}).get("time_format", ""))
                                   or (card_json("ext/apps_data/time/settings.json") or {}).get("values", {})
                                   .get("time_format") == 1),
                          f"12h not saved: {card_json('ext/apps_data/time/settings.json')}")
            key("ok")
            key("back")
            time.sleep(1.0)
            golden("time_cest_12h")
            back_to_menu()

            # About: its menu, General, Firmware and Compliance, Back on to the menu.
            open_entry("about", "About", ENTRIES)
            golden("about_main")
            for step, name in ((0, "about_general"), (1, "about_firmware"), (1, "about_compliance")):
                encoder(step)
                key("ok")
                time.sleep(1.0)
                if name != "about_firmware":  # the uptime moves
                    golden(name)
                key("back")
                time.sleep(0.5)
            back_to_menu()

            # System: the figures follow the battery; shutting down waits for the unplug.
            open_entry("system_settings", "System Settings", ENTRIES)
            golden("system_main")
            key("ok")
            time.sleep(0.5)
            encoder(2)
            key("ok")
            time.sleep(1.0)
            before = oled()
            device.control({"cmd": "battery", "charge": 39, "voltage_mv": 3600})
            checks.expect(wait_for(lambda: not lit_alike(oled(), before, 0), 3),
                          "the figures did not follow the battery")
            key("back")
            encoder(-2)
            device.control({"cmd": "usb", "state": "plug", "vbus_mv": 5000})
            time.sleep(1.0)
            key("ok")
            golden("system_unplug_usb")
            device.control({"cmd": "usb", "state": "unplug"})
            time.sleep(1.0)
            golden("system_shut_down")
            key("back")
            key("back")
            # "Dev mode" On, then a restart: the menu lists the debug applications.
            encoder(1)
            key("ok")
            key("ok")
            encoder(1)
            key("ok")
            key("back")
            encoder(-1)
            key("ok")
            encoder(1)
            key("ok")
            time.sleep(0.5)
            golden("system_restart")
            boots = device.log_text().count("Startup complete")
            menus = starts("Settings menu")
            encoder(-1)
            key("ok")
            checks.expect(wait_for(lambda: device.log_text().count("Startup complete") > boots, 30),
                          "Restart did not restart the firmware")
        with device.session():
            enter_settings(menus)
            golden("menu_debug")
            open_entry("debug_app_list", "Debug app list", ENTRIES)
            golden("debug_list")
            # Dummy is the last row: steps in batches, so that none is lost, past the end.
            for _ in range(3):
                encoder(10)
            count = starts("Dummy")
            key("ok")
            checks.expect(wait_for(lambda: starts("Dummy") > count), "choosing Dummy did not start it")
    return checks.report("settings_apps_on_board", device)


if __name__ == "__main__":
    sys.exit(main())
