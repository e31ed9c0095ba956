#!/usr/bin/env python3
"""Throughput over the USB link in lab mode (as root): iperf 2 from the USB host's side to the
firmware's iperf server (port 5001), then to `iperf -s` run in the firmware's namespace on another
port, 10 s each in the same run; prints both rates and their ratio (the target: at least 0.5).

Usage: usb_network_iperf.py <korvane-board> <korvane> [seconds]
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "board", "lab"))
from lab_session import LabDevice, require_lab  # noqa: E402

NAME = "usb_network_iperf"
REFERENCE_PORT = 5002


def rate(output):
    """The client's bits per second, from its summary line."""
    found = re.findall(r"([0-9.]+)\s+([KMG]?)bits/sec", output)
    if not found:
        return None
    value, unit = found[-1]
    return float(value) * {"": 1, "K": 1e3, "M": 1e6, "G": 1e9}[unit]


def main(board, firmware, seconds=10):
    require_lab(NAME, ("iperf", "udhcpc"))
    with LabDevice(board, firmware) as lab:
        lab.wait_log(r"Startup complete", 0, 60)
        offset = lab.log_size()
        lab.ctl({"cmd": "usb", "state": "plug"})
        if not lab.wait_log(r"\[UsbNet\] (?:\x1b\[0m)?Mounted", offset, 30):
            print(f"{NAME}: the device was not mounted")
            return 1
        lab.wait_for(lambda: lab.run_in("usb", "cat", "/sys/class/net/usb0/carrier").stdout.strip() == b"1", 10,
                     "carrier")
        lab.run_in("usb", "ip", "addr", "replace", "10.0.4.99/24", "dev", "usb0")
        lab.spawn("fw", "iperf", "-s", "-p", str(REFERENCE_PORT))
        results = {}
        for what, port in (("firmware", 5001), ("iperf -s", REFERENCE_PORT)):
            out = lab.run_in("usb", "iperf", "-c", "10.0.4.20", "-p", str(port), "-t", str(seconds),
                             timeout=seconds + 60).stdout.decode(errors="replace")
            results[what] = rate(out)
            print(f"{what}: {out.strip().splitlines()[-1] if out.strip() else 'no output'}")
        firmware_rate, reference = results["firmware"], results["iperf -s"]
        if not firmware_rate or not reference:
            print(f"{NAME}: a run gave no rate: {results}")
            return 1
        print(f"{NAME}: firmware {firmware_rate / 1e6:.0f} Mbit/s, iperf -s {reference / 1e6:.0f} Mbit/s, "
              f"ratio {firmware_rate / reference:.2f} (target 0.5)")
    return 0


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) == 4 else 10))
