"""Power cuts through installs from the network on one running device, each at a step's log line:
during the download, just after the digest checked, during the unpack, between the session file and
the pointer file, after the boot mode is set to Update, and in the update stage with the new image
swapped in but before its clean-up. After each cut and the power coming back the command line
answers and the device runs exactly the old or the new image, never neither: the old one while the
boot mode was still Normal, the new one once it was Update. Every install after the first follows a
cut, and the last ones succeed. Then `update install` of a bundle already unpacked on the card
installs it without any screen, and of the recovery update on the backup partition (what a factory
reset installs) brings back the build's image and the "/ext" files it carries.

Usage: power_cut_on_board.py <korvane-board> <korvane> <fetch_server.py> <update_bundle.py> <stage>
"""
import os
import sys
import tarfile
import tempfile
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../../services/cli/tests"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../../debug/tests"))
from app_board import wait_for  # noqa: E402
from device_session import Checks, Device, lines_of  # noqa: E402
from update_board import Server, bundle, image_sha256, leftovers, settled, sha256_of  # noqa: E402

BUNDLE = "ext/update/bundle.tar"
STAGED_FIRMWARE = "ext/update/staging/firmware.dfu"
INSTALLED = "Installed, cleaning up"
RECOVERY_MANIFEST = "/bkp/recovery/update.json"


def larger_than(device, path, size):
    def check():
        # The updater may remove the file between any two looks at it.
        try:
            return os.path.getsize(device.card(path)) > size
        except FileNotFoundError:
            return False
    return check


OLD, NEW, EITHER = ("old",), ("new",), ("old", "new")

# name, the log line to cut at, the bundle's route on the server, what must hold besides the line
# (None: nothing), which image may run after the cut. Between the session and the pointer files
# the updater goes on to set the boot mode within milliseconds, quicker than a cut that follows
# the log: either image is right there.
CUTS = [
    ("during the download", "Downloading update bundle from", "/slow/bundle.tgz?rate=1000000",
     lambda device: larger_than(device, BUNDLE, 0), OLD),
    ("after the verification", "SHA256 checksum verified successfully", "/files/bundle.tgz", None, OLD),
    ("during the unpack", "Unpacking update bundle from", "/files/bundle.tgz",
     lambda device: larger_than(device, STAGED_FIRMWARE, 1 << 20), OLD),
    ("between the session and pointer files", "Setting up pointer file...", "/files/bundle.tgz", None, EITHER),
    ("after the boot mode is set", 'Boot mode set to "update"', "/files/bundle.tgz", None, NEW),
    ("before the stage's clean-up", INSTALLED, "/files/bundle.tgz", None, NEW),
]


def main():
    board, firmware, server_script, tool, stage = sys.argv[1:6]
    checks = Checks()
    server = Server(server_script)
    work = tempfile.mkdtemp(prefix="korvane_power_cut_")
    with open(firmware, "rb") as f:
        executable = f.read()

    def variant(number):
        """The firmware told apart by `number` padding bytes: its host path and its image's SHA-256."""
        path = os.path.join(work, f"firmware_{number}")
        with open(path, "wb") as f:
            f.write(executable + b"\0" * number)
        return path, image_sha256(executable + b"\0" * number)

    with Device(board, firmware) as device:
        def prepared():
            """Installs need the charge or, as here, the debug flag with USB power."""
            with device.session() as cli:
                checks.expect(device.control({"cmd": "usb", "state": "plug"}).get("ok"), "USB not plugged")
                cli.run("sysctl debug 1")

        try:
            prepared()
            server.trust(device)
            old = device.control({"cmd": "flash"})["flash"]["sha256"]
            for number, (name, line, route, condition, outcomes) in enumerate(CUTS, start=1):
                path, new = variant(number)
                digest = bundle(tool, os.path.join(server.files, "bundle.tgz"),
                                {"stage": stage, "firmware": path, "resources": {"cut/row.txt": name}})
                seen = device.log_text().count(line)
                # The updater's steps log at debug level: a session of its own keeps it there.
                with device.session() as log, device.session() as cli:
                    log.send("log debug\r")
                    log.read_until(b"Press CTRL+C to stop")
                    cli.send(f"update install_web {server.url(route)} {digest}\r")
                    reached = wait_for(lambda: device.log_text().count(line) > seen, 180)
                    if reached and condition is not None:
                        reached = wait_for(condition(device), 60)
                    device.control({"cmd": "power", "state": "off"})
                checks.expect(reached, f"{name}: the install never reached '{line}'")
                flashed = device.control({"cmd": "flash"})["flash"].get("sha256")
                checks.expect(flashed in (old, new), f"{name}: the flash is neither image")
                device.control({"cmd": "power", "state": "on"})
                images = {"old": old, "new": new}
                # A cut before the boot mode is set may leave the session and pointer files: the
                # next install writes both anew, and a Normal start never reads them.
                running = settled(device, checks, name, tuple(images[o] for o in outcomes), clean=False)
                if running == new:
                    checks.expect(not leftovers(device), f"{name}: {leftovers(device)} left after the install")
                old = running
                prepared()

            # A bundle unpacked on the card: installed as it stands, no screen on the way.
            path, new = variant(len(CUTS) + 1)
            packed = os.path.join(work, "unpacked.tgz")
            bundle(tool, packed, {"stage": stage, "firmware": path, "resources": {"cut/row.txt": "unpacked"}})
            os.makedirs(device.card("ext/unpacked"))
            with tarfile.open(packed) as tar:
                for member in tar.getmembers():
                    with open(device.card(f"ext/unpacked/{member.name}"), "wb") as f:
                        f.write(tar.extractfile(member).read())
            screens = device.log_text().count("Spawning UI thread")
            with device.session() as cli:
                checks.lines("no manifest", cli.run("update install /ext/none/update.json", 60),
                             [r"^Update preparation failed: Manifest not found$"])
                installed = device.log_text().count(INSTALLED)
                cli.send("update install /ext/unpacked/update.json\r")
                lines = lines_of(cli.read_until(b"rebooting...\r\n", 120))
            checks.lines("unpacked bundle", lines, [r"^Installing update bundle from: /ext/unpacked/update\.json$",
                                                    r"^Update preparation successful, rebooting\.\.\.$"])
            checks.expect(wait_for(lambda: device.log_text().count(INSTALLED) > installed, 180),
                          "unpacked bundle: the update stage did not install")
            settled(device, checks, "unpacked bundle", new)
            checks.expect(device.log_text().count("Spawning UI thread") == screens, "unpacked bundle: screens shown")
            try:
                with open(device.card("ext/cut/row.txt")) as f:
                    checks.expect(f.read() == "unpacked", "unpacked bundle: the resources' file differs")
            except OSError:
                checks.expect(False, "unpacked bundle: the resources were not installed")

            # The recovery update a factory reset installs from the backup partition: the build's
            # image back in the flash, and the "/ext" tree it carries restored.
            recovery = device.card("bkp/recovery")
            expected = sha256_of(os.path.join(recovery, "korvane.dfu"))
            with tarfile.open(os.path.join(recovery, "resources.tar")) as tar:
                member = next(m for m in tar.getmembers() if m.isfile())
                original = tar.extractfile(member).read()
            os.remove(device.card(f"ext/{member.name}"))
            installed = device.log_text().count(INSTALLED)
            with device.session() as cli:
                cli.send(f"update install {RECOVERY_MANIFEST}\r")
                lines = lines_of(cli.read_until(b"rebooting...\r\n", 120))
            checks.lines("recovery", lines, [r"^Update preparation successful, rebooting\.\.\.$"])
            checks.expect(wait_for(lambda: device.log_text().count(INSTALLED) > installed, 180),
                          "recovery: the update stage did not install")
            settled(device, checks, "recovery", expected)
            try:
                with open(device.card(f"ext/{member.name}"), "rb") as f:
                    checks.expect(f.read() == original, f"recovery: {member.name} differs")
            except OSError:
                checks.expect(False, f"recovery: {member.name} not restored")
        except Exception as error:  # a hang or a lost connection is a failure with the log
            checks.failures.append(f"{type(error).__name__}: {error}\n{traceback.format_exc()}")
        finally:
            server.close()
            for name in os.listdir(work):
                os.remove(os.path.join(work, name))
            os.rmdir(work)
        return checks.report("power cuts through installs", device)


if __name__ == "__main__":
    sys.exit(main())
