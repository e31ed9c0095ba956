"""A board and its firmware in lab mode, for the scripts that test the device's networks (as root).

    with LabDevice(board, firmware) as lab:
        lab.ctl({"cmd": "wifi_networks", "ssid": "Home", "passphrase": "secret123"})
        lab.reset()
        address = lab.wait_lease(lab.wifi_mac())
        lab.lan("ping", "-c", "1", address)

The lab's namespaces are made by lab.py with the prefix "kv" + this process's pid; leaving the
block stops the board (by pid), every process started through `spawn`, and the lab.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
LAB = os.path.join(HERE, "lab.py")
sys.path.insert(0, os.path.join(HERE, "..", "..", "applications", "services", "cli", "tests"))
from device_session import board_control, confirm_first_start  # noqa: E402


# lab.py's exit status when this machine cannot make the lab's namespaces or devices.
LAB_NOT_POSSIBLE = 77


def skip(name, reason):
    print(f"{name}: skipped: {reason}")
    sys.exit(0)


def require_lab(name, tools=()):
    """Exits with status 0 and a clear line when lab mode cannot run here: not root, or a program
    the test needs is missing. (A machine that cannot make namespaces is found when the lab goes
    up: see LabDevice.)"""
    if os.geteuid() != 0:
        skip(name, "lab mode needs root (network namespaces, TAP devices)")
    missing = [tool for tool in ("ip", "dnsmasq", *tools) if shutil.which(tool) is None
               and not os.path.exists(os.path.join("/usr/sbin", tool))]
    if missing:
        skip(name, f"lab mode needs {', '.join(missing)} (scripts/packages.txt)")


class LabDevice:
    def __init__(self, board, firmware, card_files=None, name=None):
        """`card_files`: {path under the card's ext: text} written before the first start; `name`:
        the test's, for its skip line (the script's file name by default)."""
        self.name = name or os.path.splitext(os.path.basename(sys.argv[0]))[0]
        self.board = board
        self.firmware = firmware
        self.prefix = f"kv{os.getpid()}"
        self.folder = tempfile.mkdtemp(prefix=f"korvane_{self.prefix}_")
        self.board_dir = os.path.join(self.folder, "board")
        self.process = None
        self.spawned = []
        confirm_first_start(self.board_dir)
        for path, text in (card_files or {}).items():
            self.write_card(path, text)

    # --- life -----------------------------------------------------------------------------------

    def __enter__(self):
        made = subprocess.run([sys.executable, LAB, "up", self.prefix, "--dir", self.folder],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if made.returncode == LAB_NOT_POSSIBLE:
            subprocess.run(["rm", "-rf", self.folder], check=False)
            skip(self.name, made.stderr.strip())
        if made.returncode != 0:
            raise RuntimeError(f"the lab did not come up: {made.stderr.strip()}")
        try:
            self.log = open(os.path.join(self.folder, "board.log"), "wb")
            self.process = subprocess.Popen(
                ["ip", "netns", "exec", self.ns("fw"), self.board, "--lab", self.prefix, "--dir", self.board_dir,
                 "--firmware", self.firmware],
                stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
            self.wait_for(lambda: os.path.exists(os.path.join(self.board_dir, "control.sock")), 30, "control socket")
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        for process in reversed(self.spawned):
            self.stop(process)
        if self.process is not None:
            self.stop(self.process, timeout=30)
            self.log.close()
        subprocess.run([sys.executable, LAB, "down", self.prefix], check=False)
        self.final_log = self.log_text()
        if not os.environ.get("KORVANE_LAB_KEEP"):
            subprocess.run(["rm", "-rf", self.folder], check=False)

    @staticmethod
    def stop(process, timeout=10):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    # --- namespaces -----------------------------------------------------------------------------

    def ns(self, suffix):
        return f"{self.prefix}-{suffix}"

    def run_in(self, suffix, *args, timeout=60, input=None, check=False):
        return subprocess.run(["ip", "netns", "exec", self.ns(suffix), *args], input=input, timeout=timeout,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=check)

    def lan(self, *args, **kwargs):
        return self.run_in("lan", *args, **kwargs)

    def fw(self, *args, **kwargs):
        return self.run_in("fw", *args, **kwargs)

    def spawn(self, suffix, *args, **kwargs):
        """A process in a namespace that lives until stopped or the lab ends."""
        process = subprocess.Popen(["ip", "netns", "exec", self.ns(suffix), *args], stdin=subprocess.DEVNULL,
                                   **({"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL} | kwargs))
        self.spawned.append(process)
        return process

    def dnsmasq_pid(self):
        with open(os.path.join(self.folder, "dnsmasq.pid")) as f:
            return int(f.read().split()[0])

    def cli(self, command, timeout=30):
        """One command on the command line at the firmware's loopback address; its output."""
        result = self.fw("nc", "-N", "127.0.0.1", "23", input=(command + "\r").encode(), timeout=timeout)
        return re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", result.stdout.decode(errors="replace"))

    def interface(self, suffix, name):
        """(address or None, link up) of an interface, as `ip -j addr` tells."""
        out = self.run_in(suffix, "ip", "-j", "addr", "show", "dev", name).stdout
        try:
            info = json.loads(out)[0]
        except (ValueError, IndexError):
            return None, False
        addresses = [a["local"] for a in info.get("addr_info", []) if a.get("family") == "inet"]
        return (addresses[0] if addresses else None), "UP" in info.get("flags", [])

    def counter(self, suffix, interface, name):
        return int(self.run_in(suffix, "cat", f"/sys/class/net/{interface}/statistics/{name}").stdout or 0)

    # --- the board ------------------------------------------------------------------------------

    def ctl(self, request):
        return board_control(os.path.join(self.board_dir, "control.sock"), request, timeout=30)

    def reset(self):
        return self.ctl({"cmd": "reset"})

    def wifi_mac(self):
        return self.ctl({"cmd": "wifi_status"})["mac"].lower()

    def write_card(self, path, text):
        host = os.path.join(self.board_dir, "card", "ext", path)
        os.makedirs(os.path.dirname(host), exist_ok=True)
        with open(host, "w") as f:
            f.write(text)

    def log_text(self):
        with open(os.path.join(self.folder, "board.log"), errors="replace") as f:
            return f.read()

    def log_size(self):
        return os.path.getsize(os.path.join(self.folder, "board.log"))

    def log_since(self, offset):
        with open(os.path.join(self.folder, "board.log"), "rb") as f:
            f.seek(offset)
            return f.read().decode(errors="replace")

    def wait_log(self, pattern, offset=0, timeout=60):
        """Waits until `pattern` (a regular expression) appears after `offset`; its match or None."""
        expression = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = expression.search(self.log_since(offset))
            if found:
                return found
            time.sleep(0.05)
        return None

    def leases(self):
        try:
            with open(os.path.join(self.folder, "dnsmasq.leases")) as f:
                return [line.split() for line in f if line.strip()]
        except OSError:
            return []

    def wait_lease(self, mac, timeout=60):
        """The address dnsmasq leased to `mac`, once it did (None at the deadline)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for lease in self.leases():
                if len(lease) >= 3 and lease[1].lower() == mac:
                    return lease[2]
            time.sleep(0.05)
        return None

    @staticmethod
    def wait_for(condition, timeout, what):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                raise TimeoutError(f"no {what} within {timeout} s")
            time.sleep(0.05)
