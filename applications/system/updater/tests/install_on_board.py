"""The install rows of the "update" command through the running device, against the download
tests' HTTPS server on loopback: every refusal prints its line and leaves neither a pointer file
nor a session file; the download, prepare and failure screens against goldens (Back during a crawling
download aborts it and the screens close; a failure shows for 4 s); a good bundle hands over to
the update stage it carries, which installs its resources and firmware image: afterwards the
flash holds that image and runs, the boot mode is Normal and no session file is left. A second
good bundle, from the card, opens the screens on the prepare scene and installs the same way.

Usage: install_on_board.py <korvane-board> <korvane> <fetch_server.py> <update_bundle.py> <stage>
With LV_GOLDEN_UPDATE=1 the goldens are written instead of compared (look at them first).
"""
import os
import re
import shutil
import sys
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../../services/cli/tests"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../../debug/tests"))
from app_board import wait_for  # noqa: E402
from device_session import PROMPT, Checks, Device, lines_of, png_pixels, png_rows  # noqa: E402
from update_board import SESSION_FILES, Server, boot_mode, bundle, sha256_of  # noqa: E402

GOLDEN_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
UPDATE = os.environ.get("LV_GOLDEN_UPDATE") == "1"
USAGE = r"^update <917\|917_ta\|917_probe\|install\|install_tar\|install_web> path$"


def nothing_prepared(device, checks, what):
    for name in ("ext/.sys_update.txt", "ext/.update_session.json"):
        checks.expect(not os.path.exists(device.card(name)), f"{what}: {name} was written")


def after_stage(device, checks, note):
    """The flash and the running firmware are the bundle's image, its resources' file says `note`;
    nothing of the session is left."""
    image = sha256_of(device.card("ext/update/staging/firmware.dfu"))
    flash = device.control({"cmd": "flash"})
    checks.expect(flash["flash"].get("sha256") == image and flash["running"].get("sha256") == image,
                  f"the flash after the stage is not the bundle's image: {flash}")
    checks.expect(boot_mode(device) == 0, "the boot mode stayed Update")
    for name in SESSION_FILES:
        checks.expect(not os.path.exists(device.card(name)), f"after the stage: {name} is left")
    try:
        with open(device.card("ext/stage_test/note.txt")) as f:
            checks.expect(f.read() == note, "the resources' file differs")
    except OSError:
        checks.expect(False, "the resources were not installed")


def main():
    board, firmware, server_script, tool, stage = sys.argv[1:6]
    checks = Checks()
    server = Server(server_script)
    files = server.files
    with Device(board, firmware) as device:
        try:
            def golden(name, display, rows=slice(None)):
                """`rows` of the picture against the golden (a short scene may not last through a
                whole turn of its spinner)."""
                path = os.path.join(GOLDEN_DIR, name + ".png")
                if UPDATE:
                    time.sleep(1)
                    os.makedirs(GOLDEN_DIR, exist_ok=True)
                    shutil.copyfile(device.control({"cmd": display})["png"], path)
                    return
                read = (lambda p: png_rows(p)[rows]) if display == "oled" else png_pixels
                want = read(path)
                checks.expect(wait_for(lambda: read(device.control({"cmd": display})["png"]) == want, 10),
                              f"{name}: the {display} picture differs from {path}")

            with device.session() as cli:
                # Installs need the charge or, as here, the debug flag with USB power.
                checks.expect(device.control({"cmd": "usb", "state": "plug"}).get("ok"), "USB not plugged")
                cli.run("sysctl debug 1")
                server.trust(device)
                address = server.url("/files/bundle.tgz")
                for command in ["update install", "update install_tar", f"update install_web {address}",
                                f"update install_web {address} {'A' * 64}", f"update install_web {address} 12ab"]:
                    checks.lines(command, cli.run(command), [r"^Usage:$", USAGE], [r"Installing"])

                # A digest that does not match: never unpacked, the failure shown for 4 s.
                digest = bundle(tool, os.path.join(files, "bundle.tgz"), {})
                wrong = ("0" if digest[0] != "0" else "1") + digest[1:]
                failures = device.log_text().count("SHA256 checksum verification failed")
                cli.send(f"update install_web {address} {wrong}\r")
                # The failure scene shows for 4 s from the failed verification on: its pictures are
                # taken from the log line on, not once the command's answer arrived, which a loaded
                # machine may hold back past the scene.
                checks.expect(wait_for(lambda: device.log_text().count("SHA256 checksum verification failed")
                                       > failures, 60), "the verification did not fail")
                golden("failure_sha_front", "front")
                golden("failure_sha_back", "oled")
                lines = lines_of(cli.read_until(PROMPT, 60))
                checks.lines("wrong digest", lines, [rf"^Installing update bundle from: {re.escape(address)}$",
                                                     r"^SHA256 checksum verification failed$"],
                             [r"unpack", r"rebooting"])
                checks.expect(not os.path.exists(device.card("ext/update/staging/update.json")),
                              "wrong digest: the bundle was unpacked")
                nothing_prepared(device, checks, "wrong digest")
                failure = png_rows(device.control({"cmd": "oled"})["png"])
                checks.expect(wait_for(lambda: png_rows(device.control({"cmd": "oled"})["png"]) != failure, 8),
                              "the failure screen did not close")

                # Bundles from the card that prepare must refuse.
                for name, recipe, line in [
                    ("damaged firmware", {"firmware_fault": "damaged"}, r"^Update preparation failed: Failed to validate manifest$"),
                    ("cut firmware", {"firmware_fault": "cut"}, r"^Update preparation failed: Failed to validate manifest$"),
                    ("other target", {"target": 46}, r"^Update preparation failed: Failed to validate manifest$"),
                    ("security bit 2", {"security_flags": 2}, r"^Update preparation failed: Bundle security mismatch$"),
                    ("no manifest", {"no_manifest": True}, r"^Update preparation failed: Manifest not found$"),
                    ("truncated", {"archive_fault": "truncated"}, r"^Update unpack TAR failed: "),
                    ("corrupted", {"archive_fault": "corrupted"}, r"^Update unpack TAR failed: "),
                ]:
                    bundle(tool, device.card("ext/local.tgz"), recipe)
                    lines = cli.run("update install_tar /ext/local.tgz", timeout=60)
                    checks.lines(name, lines, [r"^Installing update bundle from: /ext/local\.tgz$", line],
                                 [r"rebooting"])
                    nothing_prepared(device, checks, name)

                # Back during a download that crawls (its percentage stays at 0 for minutes) aborts
                # it; the screens close.
                screens = device.log_text().count("Spawning UI thread")
                cli.send(f"update install_web {server.url('/slow/bundle.tgz?rate=50')} {digest}\r\n")
                checks.expect(wait_for(lambda: device.log_text().count("Spawning UI thread") > screens, 20),
                              "the download did not start")
                golden("download_front", "front")
                golden("download_back", "oled")
                device.click("back")
                lines = lines_of(cli.read_until(b">: ", 60))
                checks.lines("Back during the download", lines, [r"^Download failed: Download aborted$"])
                checks.expect(wait_for(lambda: not png_rows(device.control({"cmd": "oled"})["png"])
                                       == png_rows(os.path.join(GOLDEN_DIR, "download_back.png")), 5),
                              "the download screen did not close")
                nothing_prepared(device, checks, "aborted download")

                # A good bundle: prepared, then the device resets into the stage it carries, which
                # installs the resources and swaps the new firmware image in.
                digest = bundle(tool, os.path.join(files, "bundle.tgz"),
                                {"stage": stage, "firmware": firmware, "resources": {"stage_test/note.txt": "new"}})
                cli.send(f"update install_web {address} {digest}\r\n")
                # The firmware image takes a while to unpack: the prepare screen shows meanwhile.
                staged = device.card("ext/update/staging/firmware.dfu")
                checks.expect(wait_for(lambda: os.path.exists(staged) and os.path.getsize(staged) > (1 << 20), 120),
                              "the good bundle was not unpacked")
                golden("prepare_front", "front")
                golden("prepare_back", "oled", slice(40, None))
                lines = lines_of(cli.read_until(b"rebooting...\r\n", 300))
                checks.lines("good bundle", lines, [r"^Update preparation successful, rebooting\.\.\.$"])
            checks.expect(wait_for(lambda: "Installed, cleaning up" in device.log_text(), 60),
                          "the update stage did not install")
            with device.session(timeout=90) as cli:
                checks.lines("after the stage", cli.run("uptime"), [r"\d"])
            after_stage(device, checks, "new")

            # A bundle from the card: no download, so the screens open on the prepare scene, which
            # stays up while the device resets into the stage.
            bundle(tool, device.card("ext/local.tgz"),
                   {"stage": stage, "firmware": firmware, "resources": {"stage_test/note.txt": "from the card"}})
            installs = device.log_text().count("Installed, cleaning up")
            with device.session() as cli:
                screens = device.log_text().count("Spawning UI thread")
                cli.send("update install_tar /ext/local.tgz\r\n")
                checks.expect(wait_for(lambda: device.log_text().count("Spawning UI thread") > screens, 60),
                              "the install from the card opened no screens")
                golden("prepare_front", "front")
                golden("prepare_back", "oled", slice(40, None))
                lines = lines_of(cli.read_until(b"rebooting...\r\n", 300))
                checks.lines("install from the card", lines, [r"^Installing update bundle from: /ext/local\.tgz$",
                                                              r"^Update preparation successful, rebooting\.\.\.$"])
            checks.expect(wait_for(lambda: device.log_text().count("Installed, cleaning up") > installs, 60),
                          "the update stage did not install the bundle from the card")
            with device.session(timeout=90) as cli:
                checks.lines("after the second stage", cli.run("uptime"), [r"\d"])
            after_stage(device, checks, "from the card")
        except Exception as error:  # a hang or a lost connection is a failure with the log
            checks.failures.append(f"{type(error).__name__}: {error}\n{traceback.format_exc()}")
        finally:
            server.close()
        return checks.report("install over the board", device)


if __name__ == "__main__":
    sys.exit(main())
