#!/usr/bin/env python3
"""The "date" and "timezone" commands over the TCP command line of a running device (board and
firmware), its time settings on the card naming a chronyd that this script starts on a loopback
port (with -x: it never touches the host's clock).

Usage: time_over_tcp.py <korvane-board> <korvane>
"""
import datetime
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import zoneinfo

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "tests"))
from device_session import Checks, Device  # noqa: E402

SETTINGS = "ext/apps_data/time/settings.json"
TIMESTAMP = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d")


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def chronyd_answers(port):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(0.3)
        s.sendto(bytes([0x23]) + bytes(39) + bytes([0xEA]) + bytes(7), ("127.0.0.1", port))
        try:
            return len(s.recv(128)) >= 48
        except OSError:
            return False


def start_chronyd(folder):
    program = shutil.which("chronyd") or "/usr/sbin/chronyd"
    port = free_udp_port()
    conf = os.path.join(folder, "chrony.conf")
    with open(conf, "w") as f:
        f.write(f"port {port}\nbindaddress 127.0.0.1\nallow 127.0.0.1\nlocal stratum 8\ncmdport 0\n"
                f"pidfile {folder}/chronyd.pid\ndriftfile {folder}/drift\n")
    log = open(os.path.join(folder, "chronyd.log"), "wb")
    process = subprocess.Popen([program, "-x", "-d", "-u", os.environ.get("USER") or "root", "-f", conf],
                               stdout=log, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline and not chronyd_answers(port):
        if process.poll() is not None:
            break
    return process, port


def wait_in_log(device, offset, text, seconds):
    deadline = time.monotonic() + seconds
    path = os.path.join(device.folder, "board.log")
    while time.monotonic() < deadline:
        with open(path, errors="replace") as f:
            f.seek(offset)
            if text in f.read():
                return True
        time.sleep(0.1)
    return False


def printed_time(lines):
    """The instant of the one timestamp in the lines, or None."""
    for line in lines:
        found = TIMESTAMP.search(line)
        if found:
            return datetime.datetime.fromisoformat(found.group(0))
    return None


def name_the_server(device, port):
    """The time settings name the loopback chronyd before the device starts: written while it
    runs, they could meet the time service writing its own back at start-up, and lose."""
    settings = device.card(SETTINGS)
    os.makedirs(os.path.dirname(settings), exist_ok=True)
    with open(settings, "w") as f:
        json.dump({"version": 1, "values": {"server_address": f"udp://127.0.0.1:{port}"}}, f)


def scenario(device, checks, port):
    with device.session(timeout=90) as cli:
        berlin = zoneinfo.ZoneInfo("Europe/Berlin")
        checks.lines("timezone Berlin", cli.run("timezone Berlin"), [r"^Timezone set OK, new timezone: Berlin$"])
        checks.expect(wait_in_log(device, 0, "Exact UTC time: ", 15), "no synchronisation after the zone")
        # A new board folder's clock starts at the host's time, so the adjustment is small and of either sign.
        checks.expect(wait_in_log(device, 0, "RTC time adjusted by ", 1), "the clock was not adjusted")

        shown = printed_time(cli.run("date"))
        now = datetime.datetime.now(berlin)
        checks.expect(shown is not None and abs((shown - now).total_seconds()) < 3
                      and shown.utcoffset() == now.utcoffset(), f"date printed {shown}, the host says {now}")
        checks.lines("timezone", cli.run("timezone"), [r"^Berlin$"])

        checks.lines("date 2030", cli.run("date 2030-06-01T12:00:00Z"),
                     [r"^New datetime is: 2030-06-01T14:00:0\d\+02:00$"])
        # 2150 parses, but the clock's calendar cannot hold it.
        for bad in ["date 2030-06-01T12:00:00", "date yesterday", "date 2030-13-01T00:00:00Z",
                    "date 2150-01-01T00:00:00Z"]:
            checks.lines(bad, cli.run(bad), [r"^Invalid datetime format, use ISO 8601 timestamp$"], [r"New datetime"])
        checks.lines("date after 2150", cli.run("date"), [r"^2030-06-01T14:0\d:\d\d\+02:00$"])

        lines = cli.run("timezone Mars")
        checks.lines("timezone Mars", lines, [r"^Invalid timezone\. Possible values:$", r"^Berlin$", r"^New York$",
                                              r"^Universal$"])
        names = [line for line in lines if line and not line.startswith((">", "Invalid", "timezone"))]
        checks.expect(len(names) == 113,
                      f"timezone Mars listed {len(names)} zones")
        checks.lines("timezone New York", cli.run("timezone New York"),
                     [r"^Timezone set OK, new timezone: New York$"])
    with open(device.card(SETTINGS)) as f:
        stored = json.load(f)["values"]
    checks.expect(stored.get("timezone") == "New York" and stored.get("server_address") == f"udp://127.0.0.1:{port}",
                  f"the settings file holds {stored}")


def main():
    board, firmware = sys.argv[1], sys.argv[2]
    checks = Checks()
    folder = tempfile.mkdtemp(prefix="korvane_chronyd_")
    chronyd, port = start_chronyd(folder)
    try:
        checks.expect(chronyd_answers(port), "chronyd does not answer")
        device = Device(board, firmware)
        name_the_server(device, port)
        with device:
            try:
                scenario(device, checks, port)
            except (OSError, TimeoutError, ValueError) as failure:
                checks.expect(False, f"the session broke: {failure!r}")
            return checks.report("date and timezone over TCP", device)
    finally:
        chronyd.terminate()
        chronyd.wait(timeout=30)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
