#!/usr/bin/env python3
""""StorageBenchmark" on a running device, opened with "loader open" over the TCP command line:
with a working card it logs one write and one read line per buffer size, no failure and no
mismatch, and leaves the file of the largest size on the card; with the card gone it logs only
that the card is dead.

Usage: storage_benchmark_on_board.py <korvane-board> <korvane>
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "services", "cli", "tests"))
from device_session import Checks, Device  # noqa: E402

SIZES = [blocks * 512 for blocks in (1, 2, 5, 10, 50, 64, 128, 256)]
TAG = "StorageBenchmark"


def benchmark_lines(device, since):
    return [line for line in device.log_text()[since:].splitlines() if f" {TAG} " in line or f"[{TAG}]" in line]


def run_benchmark(device, cli, done):
    """Opens the application and waits until a line matching `done` is logged, then a moment more
    for lines that should not come; its lines."""
    since = len(device.log_text())
    cli.run("loader open StorageBenchmark")
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if any(re.search(done, line) for line in benchmark_lines(device, since)):
            break
        time.sleep(0.2)
    time.sleep(1)
    return benchmark_lines(device, since)


def main():
    board, firmware = sys.argv[1:3]
    checks = Checks()
    with Device(board, firmware) as device:
        with device.session() as cli:
            device.wait_desktop_settled()
            lines = run_benchmark(device, cli, rf"Read {SIZES[-1]} bytes took|Failed|mismatch")
            checks.lines("working card", lines, wanted=[r"SD card is alive", r"Listing /ext directory",
                                                        r"Total files: \d+", r"Total directories: \d+"],
                         unwanted=[r"Failed", r"mismatch", r"Tried to", r"dead", r"Storage error"])
            for what in ("Write", "Read"):
                for size in SIZES:
                    pattern = (rf"{what} {size} bytes took \d+\.\d{{3}} ms, "
                               rf"speed \d+\.\d{{2}} KiB/s \(\d+\.\d{{2}} MiB/s\)")
                    count = sum(1 for line in lines if re.search(pattern, line))
                    checks.expect(count == 1, f"{what} {size}: {count} lines\n" + "\n".join(lines))
            path = device.card("ext/benchmark.bin")
            checks.expect(os.path.exists(path) and os.path.getsize(path) == 10 * SIZES[-1],
                          f"benchmark.bin: {os.path.getsize(path) if os.path.exists(path) else 'missing'}")

            checks.expect(device.control({"cmd": "card", "present": 0}).get("ok"), "card present=0 refused")
            lines = run_benchmark(device, cli, r"SD card is (dead|alive)")
            checks.lines("card gone", lines, wanted=[r"SD card is dead"],
                         unwanted=[r"alive", r"Listing", r"Write", r"Read"])
        return checks.report("storage_benchmark_on_board", device)


if __name__ == "__main__":
    sys.exit(main())
