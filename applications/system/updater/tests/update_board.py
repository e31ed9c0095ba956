"""What the updater's board scenarios share: the download tests' HTTPS server in a folder of its
own, bundles made by update_bundle.py, and what a board folder tells of an install."""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

from update_bundle import dfu_suffix

BOOT_MODE_OFFSET = 12
# What an install leaves for the stage, and the stage's own count of its runs.
SESSION_FILES = ("ext/.sys_update.txt", "ext/.update_session.json", "ext/update/stage_runs")


class Server:
    """fetch_server.py in a folder of its own; its files are what put() writes."""

    def __init__(self, script):
        self.folder = tempfile.mkdtemp(prefix="korvane_update_server_")
        self.process = subprocess.Popen([sys.executable, script, self.folder], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.ports = json.loads(self.process.stdout.readline())
        with open(self.ports["ca"]) as f:
            self.ca = f.read()
        self.files = os.path.join(self.folder, "files")

    def url(self, path):
        return f"https://localhost:{self.ports['https']}{path}"

    def trust(self, device):
        """Puts the server's CA into the card's bundle."""
        ca = device.card("ext/apps_assets/ca/cacert.pem")
        os.makedirs(os.path.dirname(ca), exist_ok=True)
        with open(ca, "w") as f:
            f.write(self.ca)

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)
        shutil.rmtree(self.folder, ignore_errors=True)


def bundle(tool, out, recipe):
    """Writes the bundle `recipe` describes (see update_bundle.py) to `out`; its SHA-256."""
    return subprocess.run([sys.executable, tool, out, json.dumps(recipe)], check=True, capture_output=True,
                          text=True).stdout.strip()


def boot_mode(device):
    with open(os.path.join(device.folder, "board", "backup_ram.bin"), "rb") as f:
        f.seek(BOOT_MODE_OFFSET)
        return f.read(1)[0]


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def image_sha256(executable):
    """The SHA-256 of the firmware image a bundle carries for this executable: what the flash
    holds once the stage swapped it in."""
    return hashlib.sha256(executable + dfu_suffix(executable)).hexdigest()


def leftovers(device):
    """What is left of an install's session on the card."""
    return [path for path in SESSION_FILES if os.path.exists(device.card(path))]


def settled(device, checks, name, expected, clean=True):
    """After an install or a cut: the command line answers, the flash and the image the firmware
    runs are one SHA-256 of `expected` (one or a tuple), the boot mode is Normal and, with `clean`,
    nothing of a session is left. The running image's SHA-256."""
    expected = (expected,) if isinstance(expected, str) else expected
    with device.session(timeout=120) as cli:
        checks.lines(f"{name}: the command line", cli.run("uptime"), [r"\d"])
    shown = device.control({"cmd": "flash"})
    running = shown["running"].get("sha256")
    checks.expect(running in expected and shown["flash"].get("sha256") == running,
                  f"{name}: flash and running image are not the expected one: {shown}")
    checks.expect(boot_mode(device) == 0, f"{name}: the boot mode stayed Update")
    if clean:
        checks.expect(not leftovers(device), f"{name}: {leftovers(device)} left")
    return running
