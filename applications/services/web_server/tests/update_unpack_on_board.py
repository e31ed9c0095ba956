#!/usr/bin/env python3
"""Uploaded update bundles that must not fill the card, on a running device (board and firmware)
whose "/ext" holds 256 MiB:

- a bundle of a few hundred kilobytes whose contents are larger than the card, and a bomb of about
  2 MB that inflates to 2 GiB: each refused with 400, the card's free space as it was before;
- a bundle that fits but has no manifest, which unpacks and is then refused: its staging and file
  removed as well;
- meanwhile another client keeps asking for the version, and every request is answered;
- afterwards a name is still saved, and kept across a reset.

Usage: update_unpack_on_board.py <korvane-board> <korvane> <update_bundle.py>
"""
import json
import os
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_device import CLUSTER, EXT_SECTORS, Checks, WebDevice, small_card  # noqa: E402,F401

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "system", "updater",
                                "tests"))
from update_board import bundle  # noqa: E402

MIB = 1024 * 1024
UNPACK_FAILED = b'{"error":"Update bundle unpack failed: Failed to unpack tar file"}\n'
NO_MANIFEST = b'{"error":"Update installation preparation failed: Manifest not found"}\n'
# The slowest answer the version may take while a bundle uploads and unpacks, on a loaded machine.
PROBE_LIMIT_S = 1.0
PROBES_MAX = 3000


class Prober(threading.Thread):
    """Asks for the version, one request after the other, until stopped (at most PROBES_MAX)."""

    def __init__(self, device):
        super().__init__(daemon=True)
        self.device = device
        self.stopping = threading.Event()
        self.slowest = 0.0
        self.count = 0
        self.failures = []

    def run(self):
        while not self.stopping.is_set() and self.count < PROBES_MAX:
            start = time.monotonic()
            try:
                status = self.device.request("GET", "/api/version", timeout=10)[0]
                if status != 200:
                    self.failures.append(status)
            except OSError as error:
                self.failures.append(str(error))
            self.slowest = max(self.slowest, time.monotonic() - start)
            self.count += 1
            self.stopping.wait(0.02)

    def stop(self):
        self.stopping.set()
        self.join(timeout=30)


def free_bytes(device):
    status, _, body = device.request("GET", "/api/storage/status")
    return json.loads(body)["free_bytes"] if status == 200 else -1


def refused(device, checks, tool, name, recipe, answer):
    path = os.path.join(tempfile.gettempdir(), f"korvane_unpack_{os.getpid()}_{name.replace(' ', '_')}.tgz")
    bundle(tool, path, recipe)
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    before = free_bytes(device)
    prober = Prober(device)
    prober.start()
    start = time.monotonic()
    try:
        status, _, body = device.request("POST", "/api/update", body=data, timeout=120)
    finally:
        took = time.monotonic() - start
        prober.stop()
    print(f"{name}: {len(data)} bytes answered {status} in {took:.2f} s; {prober.count} version requests "
          f"meanwhile, the slowest {prober.slowest:.3f} s")
    checks.expect((status, body) == (400, answer), f"{name} ({len(data)} bytes): {status} {body!r}")
    after = free_bytes(device)
    checks.expect(after == before, f"{name}: {before} bytes free before, {after} after")
    left = [p for p in ("update/bundle.tar", "update/staging") if os.path.exists(device.card_file(p))]
    checks.expect(not left, f"{name}: {left} left on the card")
    checks.expect(not prober.failures and prober.slowest < PROBE_LIMIT_S,
                  f"{name}: {prober.count} version requests, failures {prober.failures[:5]}, "
                  f"slowest {prober.slowest:.2f} s")


def main():
    board, firmware, tool = sys.argv[1:4]
    checks = Checks()
    device = WebDevice(board, firmware)
    small_card(device)
    with device:
        # Installs need the charge or, as here, the debug flag with USB power.
        device.ctl(cmd="usb", state="plug")
        with device.session() as cli:
            cli.run("sysctl debug 1")
        # The bundle's folder is there before, as it stays after.
        device.request("POST", "/api/storage/mkdir?path=/ext/update")
        free = free_bytes(device)
        checks.expect(0 < free < 256 * MIB, f"free space of the small card: {free}")
        refused(device, checks, tool, "larger than the card", {"zeros": {"filler.bin": free + 64 * MIB}},
                UNPACK_FAILED)
        refused(device, checks, tool, "bomb", {"no_manifest": True, "zeros": {"bomb.bin": 2 * 1024 * MIB}},
                UNPACK_FAILED)
        refused(device, checks, tool, "without a manifest", {"no_manifest": True, "zeros": {"data.bin": free // 2}},
                NO_MANIFEST)
        log = device.log_text()
        checks.expect("Update bundle needs more than" in log, "the refusals do not say why")

        status, _, body = device.request("POST", "/api/name", body=json.dumps({"name": "Unpacked 1"}))
        checks.expect((status, body) == (200, b'{"result":"OK"}\n'), f"POST /api/name: {status} {body!r}")
        device.reset()
        status, _, body = device.request("GET", "/api/name")
        checks.expect(body == b'{"name":"Unpacked 1"}\n', f"the name after a reset: {status} {body!r}")
        checks.expect("[CRASH]" not in device.log_text(), "the firmware crashed")
    return checks.report("update_unpack_on_board", device)


if __name__ == "__main__":
    sys.exit(main())
