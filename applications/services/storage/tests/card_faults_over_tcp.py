#!/usr/bin/env python3
"""The card's faults on a running device (board and firmware), as "korvane-ctl card" injects them,
seen through the "storage" command: a write that fails after some blocks comes back short with
the error and leaves the drive not ready for a moment, a card taken out fails every request, and
the card put back serves again once the firmware has brought it up; the firmware runs on all the
while.

Usage: card_faults_over_tcp.py <korvane-board> <korvane>
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "tests"))
from device_session import PROMPT, Checks, Device, lines_of  # noqa: E402

ERROR = "Storage error: "
# Files that services write back at their start; a fault injected before they are written would
# hit those writes instead of the command's.
START_FILES = ["ext/apps_data/" + name for name in (
    "device_name/settings.json", "time/settings.json", "audio/audio.json", "brightness_control/config.json",
    "kuvo_timer/settings_kuvo.json", "kuvo_timer/settings_custom.json", "kuvo_timer/state.json")]


def error_of(lines):
    return next((line[len(ERROR):] for line in lines if line.startswith(ERROR)), None)


def serves_within(cli, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if error_of(cli.run("storage stat /ext/kept.txt")) is None:
            return True
        time.sleep(0.2)
    return False


def write_chunk(cli, path, data):
    cli.send(f"storage write_chunk {path} {len(data)}\r")
    cli.read_until(b"Ready", 10)
    cli.send(data)
    return lines_of(cli.read_until(PROMPT, 30))


def scenario(device, checks):
    with device.session() as cli:
        os.makedirs(device.card("ext"), exist_ok=True)
        with open(device.card("ext/kept.txt"), "wb") as f:
            f.write(b"kept")
        checks.expect(serves_within(cli, 10), "the card does not serve at the start")
        deadline = time.monotonic() + 30
        while not all(os.path.exists(device.card(path)) for path in START_FILES) and time.monotonic() < deadline:
            time.sleep(0.1)
        starts = device.control({"cmd": "status"})["firmware"]["starts"]

        # The command appends what it takes in requests of 1024 bytes, two blocks each, after the
        # block that creates the file: the eighth request is the one that fails.
        device.control({"cmd": "card", "fail_write": 15})
        lines = write_chunk(cli, "/ext/data.bin", b"d" * 8 * 1024)
        checks.expect(error_of(lines) == "internal error", "a failing write: " + "\n".join(lines))
        size = os.path.getsize(device.card("ext/data.bin")) if os.path.exists(device.card("ext/data.bin")) else -1
        checks.expect(size == 7 * 1024, f"a failing write left {size} bytes")
        checks.expect(error_of(cli.run("storage stat /ext/kept.txt")) == "filesystem not ready",
                      "the drive is ready right after a failed write")
        checks.expect(serves_within(cli, 10), "the card does not serve again after a failed write")

        device.control({"cmd": "card", "present": 0})
        for command in ["storage list /ext", "storage read /ext/kept.txt", "storage mkdir /ext/gone"]:
            lines = cli.run(command)
            checks.expect(error_of(lines) is not None, f"{command} without a card: " + "\n".join(lines))
        # Attempts to bring the card up meanwhile fail too.
        time.sleep(1.5)
        checks.expect(error_of(cli.run("storage stat /ext/kept.txt")) == "filesystem not ready",
                      "a card taken out answers")
        device.control({"cmd": "card", "present": 1})
        checks.expect(serves_within(cli, 10), "the card put back does not serve again")
        lines = cli.run("storage read /ext/kept.txt")
        checks.expect("kept" in lines, "the card put back reads: " + "\n".join(lines))
        checks.expect(not os.path.exists(device.card("ext/gone")), "a request without a card changed the card")

        status = device.control({"cmd": "status"})
        checks.expect(status["firmware"]["running"] and status["firmware"]["starts"] == starts,
                      f"the firmware did not run on: {status}")


def main():
    board, firmware = sys.argv[1], sys.argv[2]
    checks = Checks()
    with Device(board, firmware) as device:
        try:
            scenario(device, checks)
        except (OSError, TimeoutError) as failure:
            checks.expect(False, f"the session broke: {failure!r}")
        return checks.report("card faults over TCP", device)


if __name__ == "__main__":
    sys.exit(main())
