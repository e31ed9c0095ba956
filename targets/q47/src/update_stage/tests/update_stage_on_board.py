"""The update stage through the running board, each install from a bundle on the card
(`update install_tar`): a newer radio stack is flashed and reported, an equal one is not; a
co-processor that refuses the install, and a stage already cut three times, give up and leave the
old firmware; a power cut in the resources, the co-processor flashing or the firmware write never
leaves the device without a whole image, and the stage runs again at the next start (and finishes
the install where the co-processor's model still answers). After every case the
command line answers, no pointer or session file is left and the boot mode is Normal.

Usage: update_stage_on_board.py <korvane-board> <korvane> <update_bundle.py> <update_stage>
"""
import json
import os
import subprocess
import sys
import tempfile
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../../../../applications/services/cli/tests"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../../../../applications/debug/tests"))
from app_board import wait_for  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../../../../applications/system/updater/tests"))
from device_session import Checks, Device  # noqa: E402
from update_board import settled, sha256_of  # noqa: E402

INSTALLED = "Installed, cleaning up"
GAVE_UP = "Giving up, cleaning up"
MANY_RESOURCES = {f"cut/{i:03}.txt": "r" * 200 for i in range(100)}


def main():
    board, firmware, tool, stage = sys.argv[1:5]
    checks = Checks()
    work = tempfile.mkdtemp(prefix="korvane_stage_")
    with open(firmware, "rb") as f:
        firmware_bytes = f.read()

    with Device(board, firmware) as device:
        def flash():
            return device.control({"cmd": "flash"})

        def nwp_images():
            return [i for i in device.control({"cmd": "coprocessor_bootloader"})["images"] if i["type"] == "nwp"]

        def install(recipe, variant=None, before=None):
            """Installs a bundle from the card; with `variant`, its firmware image is told apart by
            that many padding bytes and the image the stage should swap in is returned. Without,
            the bundle carries no firmware image (the firmware's unpack takes the longest)."""
            full = dict(recipe, stage=stage, firmware="none")
            if variant is not None:
                full["firmware"] = os.path.join(work, f"firmware_{variant}")
                with open(full["firmware"], "wb") as f:
                    f.write(firmware_bytes + b"\0" * variant)
            subprocess.run([sys.executable, tool, device.card("ext/local.tgz"), json.dumps(full)], check=True,
                           capture_output=True)
            if before is not None:
                before()
            with device.session() as cli:
                cli.send("update install_tar /ext/local.tgz\r\n")
                cli.read_until(b"rebooting...\r\n", 300)
            return device.card("ext/update/staging/firmware.dfu") if variant is not None else None

        def outcome(count_installed, count_gave_up):
            return wait_for(lambda: device.log_text().count(INSTALLED) > count_installed
                            or device.log_text().count(GAVE_UP) > count_gave_up, 180)

        def stage_lines():
            """The stage's and the co-processor bootloader's last lines, for a failure's message."""
            lines = [line for line in device.log_text().splitlines() if "UpdateStage" in line or "bootloader" in line]
            return "\n".join(lines[-20:])

        def counts():
            text = device.log_text()
            return text.count(INSTALLED), text.count(GAVE_UP)

        try:
            with device.session() as cli:
                checks.expect(device.control({"cmd": "usb", "state": "plug"}).get("ok"), "USB not plugged")
                cli.run("sysctl debug 1")

            # A newer radio stack is flashed and the co-processor reports it.
            nwp_before = nwp_images()
            old = flash()["flash"]["sha256"]
            installed, gave_up = counts()
            install({"radio": [9, 9]})
            checks.expect(outcome(installed, gave_up) and counts()[0] > installed, "newer radio stack: not installed")
            radio_sha = sha256_of(device.card("ext/update/staging/radio.rps"))
            settled(device, checks, "newer radio stack", old)
            nwp_after = nwp_images()
            checks.expect(any(i["sha256"] == radio_sha and i["slot"] == 0 for i in nwp_after),
                          f"newer radio stack: not in slot 0: {nwp_before} -> {nwp_after}")
            reported = device.control({"cmd": "coprocessor_info"})
            checks.expect("9.9" in json.dumps(reported.get("sl_nwp_firmware", reported)),
                          f"newer radio stack: the co-processor reports {reported}")

            # The same version again: not flashed.
            installs = device.control({"cmd": "coprocessor_bootloader"})["installs"]
            installed, gave_up = counts()
            install({"radio": [9, 9]})
            checks.expect(outcome(installed, gave_up) and counts()[0] > installed, "equal radio stack: not installed")
            settled(device, checks, "equal radio stack", old)
            checks.expect(device.control({"cmd": "coprocessor_bootloader"})["installs"] == installs,
                          "equal radio stack: flashed again")

            # Refusals leave the old image: the co-processor refusing, a stage cut three times.
            for name, recipe, before, after in [
                ("install_fail", {"radio": [9, 10]},
                 lambda: device.control({"cmd": "coprocessor_bootloader", "fault": "install_fail"}),
                 lambda: device.control({"cmd": "coprocessor_bootloader", "fault": "clear"})),
                ("three cut stage runs", {},
                 lambda: open(device.card("ext/update/stage_runs"), "w").write("3"), lambda: None),
            ]:
                old = flash()["flash"]["sha256"]
                installed, gave_up = counts()
                install(recipe, before=before)
                checks.expect(outcome(installed, gave_up) and counts()[1] > gave_up, f"{name}: the stage did not give up")
                after()
                settled(device, checks, name, old)

            # Power cuts inside the stage: the flash is always a whole image, and the stage runs
            # again at the next start. The resources are a hundred files, so that their unpack
            # lasts long enough for the cut to land inside it even on a slow build; a single small
            # one was often unpacked and the stage cleaning up by then. The co-processor's model stays silent after a cut inside a
            # transfer (the cut does not reach its bootloader), so that stage gives up instead of
            # installing: the old firmware, still a whole one.
            for name, line, recipe, variant, must_install in [
                ("cut in the resources", "Installing resources from", {"resources": MANY_RESOURCES}, None, True),
                ("cut in the co-processor flashing", "Flashing radio stack", {"radio": [9, 11]}, None, False),
                ("cut in the firmware write", "Writing firmware", {}, 64, True),
            ]:
                old = flash()["flash"]["sha256"]
                seen = device.log_text().count(line)
                runs = device.log_text().count("Run 2")
                installed, gave_up = counts()
                new = install(recipe, variant)
                new_sha = sha256_of(new) if new is not None else old
                checks.expect(wait_for(lambda: device.log_text().count(line) > seen, 120), f"{name}: no '{line}'")
                device.control({"cmd": "power", "state": "off"})
                checks.expect(flash()["flash"].get("sha256") in (old, new_sha), f"{name}: the flash is neither image")
                device.control({"cmd": "power", "state": "on"})
                ended = outcome(installed, gave_up)
                resumed = device.log_text().count("Run 2") > runs
                checks.expect(ended and (counts()[0] > installed if must_install else resumed),
                              f"{name}: not installed, or not run again\n{stage_lines()}")
                settled(device, checks, name, new_sha if counts()[0] > installed else old)
        except Exception as error:  # a hang or a lost connection is a failure with the log
            checks.failures.append(f"{type(error).__name__}: {error}\n{traceback.format_exc()}")
        finally:
            subprocess.run(["rm", "-rf", work], check=False)
        return checks.report("update stage over the board", device)


if __name__ == "__main__":
    sys.exit(main())
