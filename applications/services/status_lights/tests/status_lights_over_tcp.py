#!/usr/bin/env python3
"""The "status_lights" command over the TCP command line of a running device: the board's
co-processor must record the command's bytes, and bad arguments print the usage.

Usage: status_lights_over_tcp.py <korvane-board> <korvane> <korvane-ctl>
"""
import json
import os
import socket
import subprocess
import sys
import tempfile
import time

PROMPT = b">: "
USAGE = "Usage:\r\nstatus_lights <0-255> <0-255> <0-255>\r\n"
FAILED = "Failed to set status lights color"

# (command line, usage printed, last command the board records afterwards)
CASES = [
    ("status_lights 255 0 0", False, "00010000FFFF"),
    ("status_lights 256 0 0", True, "00010000FFFF"),
    ("status_lights 1 2", True, "00010000FFFF"),
    ("status_lights 16 32 48", False, "0001302010FF"),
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
    return data.decode(errors="replace")


def wait_for_settled_brightness(ctl, board_dir, deadline):
    """Brightness control sets the lights' brightness while the light level settles after start
    (the board's 100 lux give level 3: brightness 30); the cases compare the last command, so they
    begin once that has happened."""
    while True:
        result = subprocess.run([ctl, "--dir", board_dir, "status_lights"], capture_output=True, text=True,
                                timeout=30)
        if json.loads(result.stdout or "{}").get("brightness") == 30:
            return
        if time.monotonic() > deadline:
            raise TimeoutError("the status lights' brightness never settled")
        time.sleep(0.2)


def main():
    board, firmware, ctl = sys.argv[1], sys.argv[2], sys.argv[3]
    port = free_port()
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        board_dir = os.path.join(folder, "board")
        log = open(os.path.join(folder, "board.log"), "wb")
        env = dict(os.environ, KORVANE_CLI_PORT=str(port))
        process = subprocess.Popen([board, "--dir", board_dir, "--firmware", firmware],
                                   stdout=log, stderr=subprocess.STDOUT, env=env)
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
                wait_for_settled_brightness(ctl, board_dir, time.monotonic() + 60)
                for command, usage, last in CASES:
                    conn.sendall(command.encode() + b"\r")
                    printed = read_until_prompt(conn, time.monotonic() + 30)
                    if (USAGE in printed) != usage or FAILED in printed:
                        failures.append(f"{command!r} printed {printed!r}")
                    result = subprocess.run([ctl, "--dir", board_dir, "status_lights"], capture_output=True,
                                            text=True, timeout=30)
                    reply = json.loads(result.stdout or "{}")
                    if reply.get("last_command") != last:
                        failures.append(f"{command!r}: the board recorded {reply}")
                conn.sendall(b"exit\r")
        except (OSError, ValueError, TimeoutError, ConnectionError) as error:
            failures.append(f"{type(error).__name__}: {error}")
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
    print(f"status_lights over TCP: {len(CASES)} commands as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
