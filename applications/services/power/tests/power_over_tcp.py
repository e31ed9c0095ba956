#!/usr/bin/env python3
"""The "power" command over the TCP command line of a running device (board and firmware).

Usage: power_over_tcp.py <korvane-board> <korvane>

Each case sends one command line, collects what arrives until the next prompt, and checks the
lines that must and must not be there.
"""
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

PROMPT = b">: "

# (command, patterns that must appear, patterns that must not)
CASES = [
    ("power", [r"^Usage:$", r"^power <cmd> <args>$", r"^Cmd list:$", r"^\tinfo\t - power information$",
               r"^\tpd_set\t - Request USB PD profile$"], []),
    ("power nonsense", [r"^Cmd list:$"], []),
    # Keys are padded to 30 columns before the colon.
    ("power info", [r"^state {25}: (charged|charging|discharging)$", r"^BAT\.level {21}: \d+%$",
                    r"^BAT\.voltage {19}: \d+ mV$", r"^charger\.status_raw {12}: ([0-9A-F]{2}, ){4}[0-9A-F]{2}$",
                    r"^charger\.fault\.THERM_SHUT {6}: [01]$"], []),
    ("power pd_info", [r"^PD\.cc_line {20}: \d+$", r"^PD\.capabilities_number {8}: \d+$"], []),
    ("power ch_current 0", [r"usage: power ch_current <ma>"], []),
    ("power ch_current 1501", [r"usage: power ch_current <ma>"], []),
    ("power ch_current 1500", [], [r"usage"]),
    ("power ch 2", [r"usage: power ch <1\|0>"], []),
    ("power ch 1", [], [r"usage"]),
    ("power pd_set 20001", [r"usage: power pd_set <mv>"], []),
    ("power pd_set 9000", [], [r"usage"]),
    ("power reboot sideways", [r"usage: power reboot <sw\|hw\|u5\|917>"], []),
    ("power boot", [r"usage: power boot <u5\|917>"], []),
    ("power pd_list", [], [r"usage", r"Cmd list"]),
]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_until_prompt(conn, deadline):
    data = b""
    while not data.endswith(PROMPT):
        if time.monotonic() > deadline:
            raise TimeoutError(data.decode(errors="replace"))
        chunk = conn.recv(4096)
        if not chunk:
            raise ConnectionError(data.decode(errors="replace"))
        data += chunk
    return data


def lines_of(data):
    text = re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", data.decode(errors="replace"))
    return [line.rstrip("\r") for line in text.replace("\r\n", "\n").split("\n")]


def main():
    board, firmware = sys.argv[1], sys.argv[2]
    port = free_port()
    with tempfile.TemporaryDirectory() as folder:
        log = open(os.path.join(folder, "board.log"), "wb")
        env = dict(os.environ, KORVANE_CLI_PORT=str(port))
        process = subprocess.Popen([board, "--dir", os.path.join(folder, "board"), "--firmware", firmware],
                                   stdout=log, stderr=subprocess.STDOUT, env=env)
        failures = []
        try:
            deadline = time.monotonic() + 60
            while True:
                try:
                    conn = socket.create_connection(("127.0.0.1", port), timeout=5)
                    break
                except OSError:
                    if time.monotonic() > deadline:
                        raise
                    time.sleep(0.1)
            with conn:
                conn.settimeout(30)
                read_until_prompt(conn, time.monotonic() + 60)
                for command, wanted, unwanted in CASES:
                    conn.sendall(command.encode() + b"\r")
                    lines = lines_of(read_until_prompt(conn, time.monotonic() + 30))
                    for pattern in wanted:
                        if not any(re.search(pattern, line) for line in lines):
                            failures.append(f"{command!r}: no line matches {pattern!r}\n" + "\n".join(lines))
                    for pattern in unwanted:
                        if any(re.search(pattern, line) for line in lines):
                            failures.append(f"{command!r}: a line matches {pattern!r}\n" + "\n".join(lines))
                conn.sendall(b"exit\r")
        finally:
            process.terminate()
            process.wait(timeout=30)
            log.close()
            if failures:
                with open(os.path.join(folder, "board.log"), errors="replace") as f:
                    print("--- board and firmware\n" + "".join(f.readlines()[-40:]))
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    print(f"power over TCP: {len(CASES)} commands as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
