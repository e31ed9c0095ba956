#!/usr/bin/env python3
"""The device name through a running device (board and firmware): the on-device suite passes over
the TCP command line, and a name written into the service's settings file on the card is the one
the firmware logs at its next start, a valid one kept as it is, an invalid one replaced by the
default and the file repaired.

Usage: device_name_over_tcp.py <korvane-board> <korvane> <korvane-ctl>
"""
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

PROMPT = b">: "
SETTINGS = os.path.join("card", "ext", "apps_data", "device_name", "settings.json")

# (name written into the file, name logged at start, name in the file afterwards)
CASES = [
    ("Lab #4 (north) 100%", "Lab #4 (north) 100%", "Lab #4 (north) 100%"),
    ("Desk~7", "KUVO Bar", "KUVO Bar"),
]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_until(conn, marker, deadline):
    data = b""
    while marker not in data:
        if time.monotonic() > deadline:
            raise TimeoutError(data.decode(errors="replace"))
        chunk = conn.recv(4096)
        if not chunk:
            raise ConnectionError(data.decode(errors="replace"))
        data += chunk
    return data.decode(errors="replace")


def connect(port, deadline):
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=5)
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


def wait_in_log(path, offset, pattern, deadline):
    """The first match of `pattern` in the log after `offset`, or None by the deadline."""
    while time.monotonic() < deadline:
        with open(path, errors="replace") as f:
            f.seek(offset)
            found = re.search(pattern, f.read())
        if found:
            return found
        time.sleep(0.1)
    return None


def main():
    board, firmware, ctl = sys.argv[1], sys.argv[2], sys.argv[3]
    port = free_port()
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        board_dir = os.path.join(folder, "board")
        log_path = os.path.join(folder, "board.log")
        log = open(log_path, "wb")
        env = dict(os.environ, KORVANE_CLI_PORT=str(port))
        process = subprocess.Popen([board, "--dir", board_dir, "--firmware", firmware],
                                   stdout=log, stderr=subprocess.STDOUT, env=env)
        try:
            if not wait_in_log(log_path, 0, r"Device name: KUVO Bar", time.monotonic() + 60):
                failures.append("a fresh card does not start with the default name")
            with connect(port, time.monotonic() + 60) as conn:
                conn.settimeout(30)
                read_until(conn, PROMPT, time.monotonic() + 60)
                conn.sendall(b"unit_tests\r")
                output = read_until(conn, PROMPT, time.monotonic() + 240)
                if "device_name_test_validation_basic()" not in output:
                    failures.append("unit_tests did not run the device-name suite:\n" + output[-2000:])
                if "Status: \x1b[92mPASSED" not in output:
                    failures.append("unit_tests did not pass:\n" + output[-2000:])
                conn.sendall(b"exit\r")

            settings = os.path.join(board_dir, SETTINGS)
            for written, logged, stored in CASES:
                with open(settings, "w") as f:
                    json.dump({"version": 1, "values": {"name": written}}, f)
                offset = os.path.getsize(log_path)
                subprocess.run([ctl, "--dir", board_dir, "reset"], capture_output=True, timeout=30, check=True)
                found = wait_in_log(log_path, offset, r"Device name: ([^\r\n\x1b]*)", time.monotonic() + 60)
                if not found or found.group(1) != logged:
                    failures.append(f"{written!r}: the start logged {found.group(0) if found else 'no name'!r}")
                with open(settings) as f:
                    on_card = json.load(f).get("values", {}).get("name")
                if on_card != stored:
                    failures.append(f"{written!r}: the file holds {on_card!r} after the start")
        except (OSError, ValueError, TimeoutError, ConnectionError, subprocess.SubprocessError) as error:
            failures.append(f"{type(error).__name__}: {error}")
        finally:
            process.terminate()
            process.wait(timeout=30)
            log.close()
            if failures:
                with open(log_path, errors="replace") as f:
                    print("--- board and firmware\n" + "".join(f.readlines()[-40:]))
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    print(f"device name through the device: the suite and {len(CASES)} starts as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
