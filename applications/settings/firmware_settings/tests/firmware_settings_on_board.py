#!/usr/bin/env python3
"""Firmware settings and System's factory reset on a running device (board and firmware), against
the download tests' HTTPS server on loopback as the update server: a check that finds the running
version ("Up to date", then the menu), a newer one (the offer, "New" in the settings menu, the
offer again on reopening), Install below 40 % (the charge prompt, the charging prompt with USB,
the offer back at 40 %), Install starting the update and its screens, the settings with and
without the debug flag, a server that keeps failing ("Unable to check" after 10 s of retries); a
factory reset refused its session below 40 %, or while a crawling install holds it, that retries
every 5 s and still leaves on the switch, and a whole factory reset: "/ext" formatted, the recovery
update installed, the device back.

Pictures of both displays are compared with goldens by their lit pixels, give or take a few.

Usage: firmware_settings_on_board.py <korvane-board> <korvane> <fetch_server.py> [--update-goldens]
"""
import json
import os
import re
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "system", "updater", "tests"))
from update_board import Server, settled, sha256_of  # noqa: E402
from settings_board import Checks, Device, Frames, key, open_entry, starts, wait_for  # noqa: E402
from device_session import PROMPT, lines_of  # noqa: E402

GOLDEN_DIR = os.path.join(HERE, "golden")
# Menu steps from the first entry.
FIRMWARE_STEPS = 7
SYSTEM_STEPS = 8
UPDATER_SETTINGS = "ext/apps_data/updater/settings.json"
# The back display's detail line names the running version: only the rows above it.
STABLE_ROWS = {"firmware_up_to_date": {"oled": 60}}


def running_version(log):
    """What the updater compares: the banner's version, or its commit when that is empty or a
    release name beginning with "r"."""
    version = re.search(r"version:\t+(\S*)", log)
    commit = re.search(r"Git Commit:\t+(\w+)", log)
    text = version.group(1) if version else ""
    return commit.group(1) if (not text or text.startswith("r")) and commit else text


def main():
    board, firmware, server_script = sys.argv[1:4]
    update = "--update-goldens" in sys.argv
    checks = Checks()
    server = Server(server_script)
    files = server.files
    os.makedirs(files, exist_ok=True)
    device = Device(board, firmware)
    os.makedirs(os.path.dirname(device.card(UPDATER_SETTINGS)), exist_ok=True)
    with open(device.card(UPDATER_SETTINGS), "w") as f:
        json.dump({"version": 1, "values": {"check_url": server.url("/files/directory.json"),
                                            "check_channel_id": "release"}}, f)

    def directory(version):
        """The update server offers `version` in the channel "release" (a bundle it does not have)."""
        bundle = {"target": "q47", "url": server.url("/files/bundle.tgz"), "sha256": "0" * 64}
        with open(os.path.join(files, "directory.json"), "w") as f:
            json.dump({"channels": [{"id": "release", "versions": [
                {"version": version, "changelog": "", "files": [dict(bundle, type="update_tgz"),
                                                              dict(bundle, type="update_signed_tgz")]}]}]}, f)

    def updater_settings():
        try:
            with open(device.card(UPDATER_SETTINGS)) as f:
                return json.load(f).get("values", {})
        except (OSError, ValueError):
            return {}

    with device:
        try:
            frames = Frames(device, checks, GOLDEN_DIR, update)

            def golden(name):
                return frames.check(name, STABLE_ROWS.get(name))

            def shows(name):
                """The scene is on both displays now (nothing waited for, nothing reported)."""
                return frames.check(name, STABLE_ROWS.get(name), timeout=0, report=False)

            def press(name, pause=0.5):
                key(device, name)
                time.sleep(pause)

            def encoder(steps):
                device.control({"cmd": "encoder", "steps": steps})
                time.sleep(0.5)

            def battery(millivolts, milliamps):
                device.control({"cmd": "battery", "present": 1, "voltage_mv": millivolts, "current_ma": milliamps})

            def back_to_menu():
                count = starts(device, "Settings menu")
                press("back")
                checks.expect(wait_for(lambda: starts(device, "Settings menu") > count), "Back did not leave")
                time.sleep(1.0)

            with device.session() as cli:
                # The board writes the build's "/ext" tree at its start: the server's CA after it.
                server.trust(device)
                # The voltage first: the gauge may take its first reading on battery as soon as USB
                # is gone, and a slow start must not let it read the board's default charge.
                battery(3655, 0)
                device.control({"cmd": "usb", "state": "unplug"})

                def level():
                    for line in cli.run("power info"):
                        found = re.match(r"BAT\.level\s*:\s*(\d+)%", line)
                        if found:
                            return int(found.group(1))
                    return -1

                # The gauge takes its first reading as it is (40 %) and follows a lower voltage
                # slowly: the charge sinks below 40 % and stays there.
                checks.expect(wait_for(lambda: level() == 40, 20), f"not 40 % at the start: {level()}")
                battery(3610, 0)
                checks.expect(wait_for(lambda: 0 <= level() < 40, 30), f"not below 40 %: {level()}")
                device.wait_desktop_settled()

                # A factory reset below 40 %: the session is refused every 5 s, and the switch still
                # leaves; nothing was reset.
                marker = device.card("ext/factory_marker.txt")

                def switch_leaves_without_reset(why):
                    """The mode switch ends the reset that waits for the session; nothing was reset."""
                    menus = starts(device, "AppsMenu")
                    device.control({"cmd": "switch", "position": "apps"})
                    checks.expect(wait_for(lambda: starts(device, "AppsMenu") > menus, 15),
                                  f"the switch did not leave the factory reset waiting while {why}")
                    checks.expect("Performing factory reset" not in device.log_text() and os.path.exists(marker),
                                  f"reset although {why}")

                with open(marker, "w") as f:
                    f.write("before")
                open_entry(device, checks, SYSTEM_STEPS, "System Settings")
                encoder(2)
                press("ok")
                golden("system_factory_reset")
                encoder(-1)
                refusals = []

                def refused():
                    count = device.log_text().count("Factory reset waits for the update session: Battery level too low")
                    while len(refusals) < count:
                        refusals.append(time.monotonic())
                    return count
                press("ok", 0)
                checks.expect(wait_for(lambda: refused() >= 2, 20, 0.05), "the session was not asked again")
                checks.expect(len(refusals) < 2 or refusals[1] - refusals[0] > 4.0,
                              f"asked again after {refusals[1] - refusals[0] if len(refusals) > 1 else 0:.1f} s")
                golden("system_resetting")
                switch_leaves_without_reset("the session was refused")

                # A factory reset while an install holds the update session (a download that
                # crawls): asked again every 5 s, and at 39 % the switch still leaves. The install's
                # screens take every key, so the reset is chosen first, while the battery refuses it;
                # USB with the debug flag then lets the install take the session before the reset's
                # next try.
                with open(os.path.join(files, "held.tgz"), "wb") as f:
                    f.write(os.urandom(64 * 1024))
                cli.run("sysctl debug 1")
                open_entry(device, checks, SYSTEM_STEPS, "System Settings")
                encoder(2)
                press("ok")
                encoder(-1)
                low = refused()
                press("ok", 0)
                checks.expect(wait_for(lambda: refused() > low, 20, 0.05), "the battery did not refuse the reset")
                device.control({"cmd": "usb", "state": "plug", "vbus_mv": 5000})

                def install_holds():
                    """An install started: True once its download runs, False when it was refused."""
                    screens = device.log_text().count("Spawning UI thread")
                    cli.send(f"update install_web {server.url('/slow/held.tgz?rate=50')} {'0' * 64}\r")
                    deadline = time.monotonic() + 20
                    while time.monotonic() < deadline:
                        if device.log_text().count("Spawning UI thread") > screens:
                            return True
                        try:
                            cli.read_until(b">: ", 0.1)
                            return False
                        except TimeoutError:
                            pass
                    return False
                # USB reaches the power service a moment after the plug: until then it refuses.
                checks.expect(wait_for(install_holds, 20, 0.1), "the install did not start")
                held = re.compile(r"^(\d+) .*Factory reset waits for the update session: Operation already in progress",
                                  re.M)
                checks.expect(wait_for(lambda: len(held.findall(device.log_text())) >= 3, 30, 0.2),
                              "the reset was not asked again while the install held the session")
                ticks = [int(tick) for tick in held.findall(device.log_text())]
                gaps = [later - earlier for earlier, later in zip(ticks, ticks[1:])]
                checks.expect(gaps and all(4500 <= gap <= 7500 for gap in gaps),
                              f"asked again after {gaps} ms, not every 5 s")
                switch_leaves_without_reset("the install held the session")
                # Back on the install's screens cancels it: the session is free for what follows.
                download = frames.oled()
                press("back", 0)
                checks.lines("the held install", lines_of(cli.read_until(b">: ", 60)),
                             [r"^Download failed: Download aborted$"])
                checks.expect(wait_for(lambda: frames.oled() != download, 10), "the install's screens did not close")
                # The gauge follows the battery slowly: below 40 % now, it was all along.
                checks.expect(0 <= level() < 40, f"not below 40 % with the install held: {level()}")
                device.control({"cmd": "usb", "state": "unplug"})
                cli.run("sysctl debug 0")

                # The running version on the server: up to date, then the menu after 3 s.
                directory(running_version(device.log_text()))
                open_entry(device, checks, FIRMWARE_STEPS, "Firmware Settings")
                golden("firmware_main")
                press("ok", 0.2)
                golden("firmware_up_to_date")
                time.sleep(3.5)
                golden("firmware_main")

                # A newer version: the offer; Back twice to the menu, which says "New"; reopened,
                # the offer at once.
                directory("99.0.0")
                press("ok", 0.2)
                golden("firmware_dialog")
                press("back")
                back_to_menu()
                golden("firmware_menu_new")
                count = starts(device, "Firmware Settings")
                press("ok")
                checks.expect(wait_for(lambda: starts(device, "Firmware Settings") > count), "Firmware did not reopen")
                time.sleep(1.0)
                golden("firmware_dialog")

                # Install below 40 % asks for the charge; USB turns it into the charging prompt;
                # charging past 40 % brings the offer back.
                encoder(-1)
                press("ok")
                golden("firmware_low_battery")
                device.control({"cmd": "usb", "state": "plug", "vbus_mv": 5000})
                time.sleep(1.0)
                golden("firmware_charging")
                battery(3800, 500)
                checks.expect(wait_for(lambda: level() >= 40, 30), f"never charged to 40 %: {level()}")
                checks.expect(update or wait_for(lambda: shows("firmware_dialog"), 10),
                              "40 % did not bring the offer back")
                golden("firmware_dialog")

                # Install: the update starts and its screens show; the bundle is missing, so they
                # close on the failure and the offer stays.
                screens = device.log_text().count("Spawning UI thread")
                encoder(-1)
                press("ok")
                checks.expect(wait_for(lambda: device.log_text().count("Spawning UI thread") > screens, 20),
                              "Install did not start the update's screens")
                time.sleep(1)
                checks.expect(update or not shows("firmware_dialog"), "the update's screens do not show")
                checks.expect(update or wait_for(lambda: shows("firmware_dialog"), 30),
                              "the update's screens did not close on the missing bundle")
                time.sleep(8 if update else 1)

                # Cancel, then Settings: only "Auto-update" without the debug flag; Off is saved.
                encoder(1)
                encoder(1)
                press("ok")
                golden("firmware_main")
                encoder(1)
                # The list's opening on a loaded machine: both displays before the picture.
                press("ok", 1.5)
                golden("firmware_settings")
                press("ok")
                encoder(-1)
                press("ok")
                checks.expect(wait_for(lambda: updater_settings().get("autoupdate_enabled") is False, 10),
                              f"Auto-update Off not saved: {updater_settings()}")
                press("back")
                back_to_menu()

                # With the debug flag the channel too: "RC" saves "release-candidate".
                cli.run("sysctl debug 1")
                open_entry(device, checks, FIRMWARE_STEPS, "Firmware Settings")
                golden("firmware_dialog")
                encoder(1)
                encoder(1)
                press("ok")
                encoder(1)
                press("ok")
                golden("firmware_settings_debug")
                encoder(1)
                press("ok")
                encoder(-1)
                press("ok")
                checks.expect(wait_for(lambda: updater_settings().get("check_channel_id") == "release-candidate", 10),
                              f"channel RC not saved: {updater_settings()}")
                press("back")

                # A server that keeps failing: retried for 10 s, then "Unable to check", then the menu.
                # A retry that fails as the one before is logged at debug: the log runs at debug
                # meanwhile, so that every retry shows.
                os.remove(os.path.join(files, "directory.json"))
                watcher = device.session()
                watcher.send("log debug\r")
                watcher.read_until(b"Press CTRL+C to stop...")
                failures = device.log_text().count("Failed to download directory file")
                press("ok", 0)
                # Still checking after 7 s (the failure and the menu would be still pictures).
                time.sleep(7)
                golden("firmware_unable")
                checks.expect(device.log_text().count("Failed to download directory file") - failures >= 2,
                              "the check was not retried")
                watcher.send(b"\x03")
                watcher.read_until(PROMPT)
                watcher.close()
                time.sleep(3.5)
                golden("firmware_main")

                # A whole factory reset (charged, and the debug flag with USB would allow it too):
                # "/ext" formatted, the recovery update installed, the device back.
                boots = device.log_text().count("Startup complete")
                open_entry(device, checks, SYSTEM_STEPS, "System Settings")
                encoder(2)
                press("ok")
                encoder(-1)
                press("ok")
            checks.expect(wait_for(lambda: "Installed, cleaning up" in device.log_text(), 240),
                          "the recovery update was not installed")
            checks.expect(wait_for(lambda: device.log_text().count("Startup complete") > boots, 120),
                          "the device did not come back")
            settled(device, checks, "after the factory reset", sha256_of(device.card("bkp/recovery/korvane.dfu")))
            checks.expect(not os.path.exists(marker), "/ext was not formatted")
            checks.expect(os.path.exists(device.card("ext/apps_assets/shared/fonts/kuvo_regular_5.font")),
                          "the recovery's resources are not on /ext")
        except Exception as error:  # a hang or a lost connection is a failure with the log
            checks.failures.append(f"{type(error).__name__}: {error}\n{traceback.format_exc()}")
        finally:
            server.close()
        return checks.report("firmware_settings_on_board", device)


if __name__ == "__main__":
    sys.exit(main())
