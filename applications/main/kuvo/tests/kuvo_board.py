"""What the timer application's board checks share: a device whose card holds a timer profile,
and the ways to see the timer from outside (log, status lights, saved snapshot, displays).

Everything waits for what it looks for with generous limits: the checks run beside other builds
on a loaded machine, and only the timings the application promises are measured, with tolerance.
"""
import json
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "services", "cli",
                                "tests"))
from device_session import Checks, Device, png_pixels  # noqa: E402,F401

TIMER_DATA = "ext/apps_data/kuvo_timer"
SOUNDS = "ext/apps_assets/kuvo/sounds"
RED = (150, 0, 0)
GREEN = (10, 150, 5)
DEMO_PHASE_S = 40  # a demo phase takes about 13 s; a loaded machine may stretch what follows it


def interval(work_min, rest_min, cycles, autostart=False):
    return {"type": "INTERVAL", "interval_work_ms": work_min * 60000, "interval_rest_ms": rest_min * 60000,
            "interval_work_cycles_count": cycles, "is_autostart_enabled": autostart}


def seed_profile(device, timer_config, demo=False, work_only=False, theme="kuvo", slot="kuvo", smart_home=True):
    """Writes the slot's settings file before the device starts. Demo mode makes a 5-minute phase
    last about 13 s."""
    values = {
        "profile": {
            "app_config": {"theme_name": theme, "is_smart_home_enabled": smart_home,
                           "is_show_work_only_enabled": work_only},
            "timer_config": json.dumps(timer_config, separators=(",", ":")),
            "metadata": {"sort_order": -1, "title": "KUVO", "id": "00000000-0000-0000-0000-000000000000"},
            "timestamp_ms": "1",
        },
        "is_demo_mode_enabled": demo,
    }
    path = device.card(os.path.join(TIMER_DATA, f"settings_{slot}.json"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump({"version": 1, "values": values}, f)


def wait_for(condition, timeout=20, interval=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(interval)
    return condition()


class Timer:
    """The running device seen from outside while the timer application works."""

    def __init__(self, device):
        self.device = device

    def click(self, key):
        return self.device.click(key)

    def turn(self, steps):
        return self.device.control({"cmd": "encoder", "steps": steps}).get("ok")

    def switch(self, position):
        return self.device.control({"cmd": "switch", "position": position}).get("ok")

    def log(self):
        """The board's and firmware's log without its colour codes."""
        return re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", self.device.log_text())

    def count(self, pattern):
        return len(re.findall(pattern, self.log(), re.M))

    def timer_logs(self, word):
        return self.count(r"\[KuvoTimer\] " + word + r"\s*$")

    def ticks(self, pattern):
        """The firmware's millisecond stamps of the log lines that match."""
        return [int(m.group(1)) for m in re.finditer(r"^(\d+) .*" + pattern, self.log(), re.M)]

    def wait_log(self, pattern, at_least, timeout=20):
        return wait_for(lambda: self.count(pattern) >= at_least, timeout)

    def wait_timer_log(self, word, at_least, timeout=20):
        return wait_for(lambda: self.timer_logs(word) >= at_least, timeout)

    def lights(self):
        state = self.device.control({"cmd": "status_lights"})
        if state.get("preset") == "off":
            return "off"
        return (state.get("red"), state.get("green"), state.get("blue"))

    def wait_lights(self, wanted, timeout=10):
        return wait_for(lambda: self.lights() == wanted, timeout)

    def snapshot(self):
        """The saved snapshot ("/data/state.json"), or None while there is none readable."""
        try:
            with open(self.device.card(os.path.join(TIMER_DATA, "state.json"))) as f:
                return json.load(f)["values"]["snapshot"]["snapshot"]
        except (OSError, ValueError, KeyError, TypeError):
            return None

    def snapshot_type(self):
        snapshot = self.snapshot()
        return snapshot and snapshot.get("type")

    def preset(self, slot="kuvo"):
        try:
            with open(self.device.card(os.path.join(TIMER_DATA, f"settings_{slot}.json"))) as f:
                return json.load(f)["values"]
        except (OSError, ValueError, KeyError):
            return None

    def front(self):
        """The front display as rows of (r, g, b)."""
        width, height, channels, rows = png_pixels(self.device.control({"cmd": "front"})["png"])
        return [[tuple(row[x * channels:x * channels + 3]) for x in range(width)] for row in rows]

    def oled(self):
        width, height, channels, rows = png_pixels(self.device.control({"cmd": "oled"})["png"])
        return [list(row[::channels]) for row in rows]

    @staticmethod
    def lit(picture):
        return sum(1 for row in picture for pixel in row if (any(pixel) if isinstance(pixel, tuple) else pixel))

    def front_dark(self):
        return self.lit(self.front()) == 0

    def start_scene_lit(self):
        """Waits until the Start scene lights the front display: the application is started
        before its scene shows, and keys are for the scene."""
        return wait_for(lambda: self.lit(self.front()) > 0)

    def start_work(self, checks):
        """From the Start scene of the main position: Ok, and the first work phase running."""
        checks.expect(self.start_screen(), "the main position did not start the timer application")
        checks.expect(self.start_scene_lit(), "the Start scene left the front display dark")
        self.click("ok")
        checks.expect(self.wait_timer_log("Started", 1), "Ok did not start the timer")
        checks.expect(self.wait_lights(RED), f"lights in the first work phase: {self.lights()}")

    def start_screen(self, timeout=30):
        """Waits until the timer application's Start scene shows after the desktop's boot."""
        self.device.wait_desktop_settled(timeout=60)
        return self.wait_log(r"\[Loader\].*Starting Kuvo\s*$", 1, timeout)
