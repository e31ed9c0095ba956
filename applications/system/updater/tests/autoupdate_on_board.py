"""An automatic install on the running device that a running timer stops after prepare.

The update server on loopback offers a newer version whose bundle crawls down; automatic updates
are switched on through the HTTP API with a window around the device's time, which starts the
autoupdate timer's five minutes. When the install starts on its own, a running timer put through
the HTTP API takes the timer scene, which pauses automatic updates. The bundle is downloaded,
verified, unpacked and prepared all the same, then the install ends with "Autoupdate: installation
aborted, paused by user": the update screens close (the timer under them takes the Start key
again), and the device does not restart: the same firmware start, flash and running image
unchanged, boot mode Normal.

Usage: autoupdate_on_board.py <korvane-board> <korvane> <fetch_server.py> <update_bundle.py> <stage>
"""
import datetime
import json
import os
import sys
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../../services/web_server/tests"))
from web_device import Checks, WebDevice, png_rows, wait_for  # noqa: E402
from update_board import Server, boot_mode, bundle  # noqa: E402

UPDATER_SETTINGS = "ext/apps_data/updater/settings.json"
GOLDEN_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
# The autoupdate timer's period, and what a loaded machine may add to it.
AUTOUPDATE_PERIOD_S = 300
AUTOUPDATE_SLACK_S = 60
DOWNLOAD_S = 30
CARD_ID = "5f0c2a44-1b7e-4c1e-9d55-0a6b9e2f7c31"
INTERVAL = {"type": "INTERVAL", "interval_work_ms": 1500000, "interval_rest_ms": 300000,
            "interval_work_cycles_count": 4, "is_autostart_enabled": True}
WORK_LIGHTS = (150, 0, 0)
IDLE_LIGHTS = (0, 0, 0)


def main():
    board, firmware, server_script, tool, stage = sys.argv[1:6]
    checks = Checks()
    server = Server(server_script)
    files = server.files
    os.makedirs(files, exist_ok=True)
    digest = bundle(tool, os.path.join(files, "bundle.tgz"), {"stage": stage, "firmware": firmware})
    rate = os.path.getsize(os.path.join(files, "bundle.tgz")) // DOWNLOAD_S
    with open(os.path.join(files, "directory.json"), "w") as f:
        json.dump({"channels": [{"id": "release", "versions": [
            {"version": "99.0.0", "changelog": "", "files": [
                {"target": "q47", "type": "update_tgz", "url": server.url(f"/slow/bundle.tgz?rate={rate}"),
                 "sha256": digest}]}]}]}, f)

    device = WebDevice(board, firmware)
    os.makedirs(os.path.dirname(device.card(UPDATER_SETTINGS)), exist_ok=True)
    with open(device.card(UPDATER_SETTINGS), "w") as f:
        json.dump({"version": 1, "values": {"check_url": server.url("/files/directory.json"),
                                            "check_channel_id": "release", "autoupdate_enabled": False}}, f)

    def call(method, path, body=None):
        status, _, data = device.request(method, path, body=None if body is None else json.dumps(body))
        return status, data

    def lights():
        state = device.control({"cmd": "status_lights"})
        return (state.get("red"), state.get("green"), state.get("blue"))

    def prepare_shown():
        return png_rows(device.control({"cmd": "oled"})["png"])[40:] == \
            png_rows(os.path.join(GOLDEN_DIR, "prepare_back.png"))[40:]

    with device:
        try:
            # The card's CA bundle is in place once the device started.
            server.trust(device)
            status, data = call("POST", "/api/update/check")
            checks.expect(status == 200, f"the check was refused: {status} {data!r}")

            def check():
                return json.loads(call("GET", "/api/update/status")[1])["check"]
            checks.expect(wait_for(lambda: check()["available_version"] == "99.0.0", 60, 0.5),
                          f"the check did not find 99.0.0: {check()}")

            # A window that leaves out only the minute twelve hours from now, whatever the zone.
            now = datetime.datetime.now(datetime.timezone.utc)
            end = (now.hour * 60 + now.minute + 720) % 1440
            start = (end + 1) % 1440
            window = {"is_enabled": True, "interval_start": f"{start // 60:02d}:{start % 60:02d}",
                      "interval_end": f"{end // 60:02d}:{end % 60:02d}"}
            status, data = call("POST", "/api/update/autoupdate", window)
            checks.expect(status == 200, f"automatic updates were not switched on: {status} {data!r}")
            starts = device.control({"cmd": "status"})["firmware"]["starts"]
            flash = device.control({"cmd": "flash"})

            started = wait_for(lambda: "Autoupdate: installation started" in device.log_text(),
                               AUTOUPDATE_PERIOD_S + AUTOUPDATE_SLACK_S, 0.2)
            checks.expect(started, "no automatic install within the autoupdate period")
            if started:
                # The running timer pauses automatic updates while the bundle still crawls down.
                snapshot = {"snapshot": {"type": "INTERVAL", "card_id": CARD_ID, "is_paused": False,
                                         "current_interval": 0, "current_interval_time_total_ms": 1500000,
                                         "current_interval_time_left_ms": 1400000, "interval_settings": INTERVAL,
                                         "kuvo_bar_settings": {"theme": "kuvo", "show_work_phase_only": False,
                                                               "trigger_smart_home": False}},
                            "snapshot_timestamp_ms": device.clock_ms()}
                status, data = call("PUT", "/api/kuvo/snapshot", snapshot)
                checks.expect(status == 200, f"the snapshot was refused: {status} {data!r}")
                checks.expect(wait_for(lambda: lights() == WORK_LIGHTS, 20), f"the timer did not run: {lights()}")
                install = json.loads(call("GET", "/api/update/status")[1])["install"]
                checks.expect(install["action"] != "apply" and install["event"] != "session_stop",
                              f"the install was over before the timer ran: {install}")
                checks.expect(wait_for(prepare_shown, DOWNLOAD_S * 3, 0.2), "the prepare screen did not show")
                checks.expect(wait_for(lambda: "Autoupdate: installation aborted, paused by user" in device.log_text(),
                                       120, 0.2), "the paused install was not aborted")
                # Prepared, so only the pause kept it from being applied.
                checks.expect(os.path.exists(device.card("ext/.sys_update.txt")), "the bundle was not prepared")
                checks.expect(wait_for(lambda: not prepare_shown(), 10, 0.2), "the update screens did not close")
                # The System layer no longer takes every key: Start reaches the timer, which pauses.
                device.click("start")
                checks.expect(wait_for(lambda: lights() == IDLE_LIGHTS, 10),
                              f"Start did not reach the timer after the screens closed: {lights()}")
                time.sleep(3)
                after = device.control({"cmd": "status"})["firmware"]
                checks.expect(after["running"] and after["starts"] == starts, f"the device restarted: {after}")
                checks.expect(device.control({"cmd": "flash"}) == flash, "the flash changed")
                checks.expect(boot_mode(device) == 0, "the boot mode is not Normal")
        except Exception as error:  # a hang or a lost connection is a failure with the log
            checks.failures.append(f"{type(error).__name__}: {error}\n{traceback.format_exc()}")
        finally:
            server.close()
        return checks.report("automatic install paused after prepare", device)


if __name__ == "__main__":
    sys.exit(main())
