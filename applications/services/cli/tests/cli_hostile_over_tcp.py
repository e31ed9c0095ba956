#!/usr/bin/env python3
"""The command line over TCP under attack, against the running device (board and firmware).

Usage: cli_hostile_over_tcp.py <korvane-board> <korvane>

Each scenario is something a hostile or careless client does; after each one the firmware must
still run the same process (no crash, no restart), and its free heap and thread count must come
back to where they were before it. A scenario may be the first to show a picture (the status
bar's USB and charging icons appear after a moment that a loaded machine stretches), which the
toolkit then keeps decoded in its cache for good; on a loaded machine the icons of two runs may
each be a first showing: when the heap does not come back, the scenario runs again from where it
left off, up to three times, and only a third loss counts, as a leak loses every time.
"""
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

from device_session import board_control, png_rows

PROMPT = b">: "
HELP_END = b"Find out more: README.md#the-command-line"
SESSIONS = 16


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Device:
    def __init__(self, board, firmware, folder):
        self.port = free_port()
        self.dir = os.path.join(folder, "board")
        self.log = open(os.path.join(folder, "board.log"), "wb")
        env = dict(os.environ, KORVANE_CLI_PORT=str(self.port))
        self.process = subprocess.Popen([board, "--dir", self.dir, "--firmware", firmware],
                                        stdout=self.log, stderr=subprocess.STDOUT, env=env)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        self.log.close()

    def connect(self, timeout=30):
        deadline = time.monotonic() + 60
        while True:
            try:
                return socket.create_connection(("127.0.0.1", self.port), timeout=timeout)
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)

    def control(self, request):
        return board_control(os.path.join(self.dir, "control.sock"), request, timeout=30)

    def oled_settled(self, still=3, seconds=30):
        """Waits until the OLED's picture has not changed for `still` seconds."""
        deadline = time.monotonic() + seconds
        picture, since = None, time.monotonic()
        while time.monotonic() < deadline:
            now = png_rows(self.control({"cmd": "oled"})["png"])
            if now != picture:
                picture, since = now, time.monotonic()
            elif time.monotonic() - since >= still:
                return
            time.sleep(0.2)

    def firmware(self):
        return self.control({"cmd": "status"})["firmware"]

    def settled_usage(self):
        """The figures once they stay the same for a while: the start-up allocates for seconds."""
        previous = self.usage()
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            time.sleep(1)
            now = self.usage()
            if now == previous:
                return now
            previous = now
        return previous

    def served(self):
        """A session with its prompt read. Sessions just closed by a scenario give their slots
        back a moment later, so a busy refusal is waited out rather than taken as a fault."""
        deadline = time.monotonic() + 30
        while True:
            conn = self.connect()
            try:
                read_until(conn, PROMPT)
                return conn
            except ConnectionError as error:
                conn.close()
                if "Too many command-line sessions" not in str(error) or time.monotonic() > deadline:
                    raise
                time.sleep(0.2)

    def usage(self):
        """Free heap and threads, read the same way each time (the reading session included)."""
        with self.served() as conn:
            conn.sendall(b"free\r")
            heap = int(re.search(rb"Free heap size: (\d+)", read_until(conn, PROMPT)).group(1))
            conn.sendall(b"top 0\r")
            threads = int(re.search(rb"Threads: (\d+)", read_until(conn, PROMPT)).group(1))
            conn.sendall(b"exit\r")
            read_until_closed(conn)
        return heap, threads


def read_until(conn, end, deadline=None):
    deadline = deadline or time.monotonic() + 30
    data = b""
    while not data.endswith(end):
        if time.monotonic() > deadline:
            raise TimeoutError(data[-300:].decode(errors="replace"))
        chunk = conn.recv(65536)
        if not chunk:
            raise ConnectionError(data[-300:].decode(errors="replace"))
        data += chunk
    return data


def read_until_closed(conn, deadline=None):
    deadline = deadline or time.monotonic() + 30
    data = b""
    while time.monotonic() < deadline:
        chunk = conn.recv(65536)
        if not chunk:
            return data
        data += chunk
    raise TimeoutError(data[-300:].decode(errors="replace"))


def huge_line(device):
    """3 MB in one line: the editor keeps a few KiB and rings the bell for the rest."""
    size = 3 * 1024 * 1024
    with device.served() as conn:
        received = bytearray()
        done = threading.Event()

        def drain():
            while not done.is_set():
                try:
                    chunk = conn.recv(65536)
                except OSError:
                    return
                if not chunk:
                    return
                received.extend(chunk)
                if b"could not find command" in received and received.endswith(PROMPT):
                    done.set()

        reader = threading.Thread(target=drain)
        reader.start()
        conn.sendall(b"a" * size + b"\r")
        done.wait(120)
        reader.join(5)
        if not done.is_set():
            return "no answer to the line"
        answer = re.search(rb"could not find command `(a*)`", received)
        if answer is None or not 1024 <= len(answer.group(1)) <= 8192:
            return "the line was not cut to a few KiB"
        if received.count(b"\x07") < size - 8192:
            return "the dropped bytes did not ring the bell"
    return None


def many_connections(device):
    """150 connections at once: a fixed number are served, the rest told so in one line."""
    count = 150
    conns = [device.connect() for _ in range(count)]
    for conn in conns:
        conn.setblocking(False)
    data = {conn: b"" for conn in conns}
    closed = set()
    deadline = time.monotonic() + 60
    served = refused = 0
    while time.monotonic() < deadline:
        for conn in conns:
            if conn in closed:
                continue
            try:
                chunk = conn.recv(65536)
            except BlockingIOError:
                continue
            if chunk:
                data[conn] += chunk
            else:
                closed.add(conn)
        served = sum(1 for c in conns if c not in closed and data[c].endswith(PROMPT))
        refused = sum(1 for c in conns if c in closed
                      and data[c] == b"Too many command-line sessions, try again later\r\n")
        if served + refused == count:
            break
        time.sleep(0.02)
    # The served ones still answer.
    answering = 0
    for conn in conns:
        if conn not in closed and data[conn].endswith(PROMPT):
            conn.setblocking(True)
            conn.settimeout(30)
            conn.sendall(b"echo alive\r")
            if b"\r\nalive\r\n" in read_until(conn, PROMPT):
                answering += 1
    for conn in conns:
        conn.close()
    if (served, refused, answering) != (SESSIONS, count - SESSIONS, SESSIONS):
        return f"{served} served, {refused} refused, {answering} answering"
    return None


def power_off_then_leave(device):
    """"power off" with USB present waits for the unplug; the client leaving ends it."""
    if not device.control({"cmd": "usb", "state": "plug"}).get("ok"):
        return "USB could not be plugged"
    with device.served() as conn:
        conn.sendall(b"power off\r")
        read_until(conn, b"Disconnect USB for shutdown\r\n")
    # Pulled out later, the device must not switch off for a request nobody waits for any more.
    time.sleep(1.5)
    device.control({"cmd": "usb", "state": "unplug"})
    time.sleep(1.5)
    if device.control({"cmd": "status"}).get("power") != "on" or not device.firmware()["running"]:
        return "the abandoned power off switched the device off"
    return None


def nc_help(device):
    """The whole help for a client that sends its line and then ends its input."""
    for options in (["-N"], ["-q2"]):
        output = subprocess.run(["nc", *options, "127.0.0.1", str(device.port)], input=b"help\r",
                                capture_output=True, timeout=60).stdout
        if b"Available commands:" not in output or HELP_END not in output:
            return f"nc {' '.join(options)}: no whole help: {output[-200:]!r}"
    return None


def back_to(usage, baseline):
    return usage[1] == baseline[1] and usage[0] >= baseline[0]


def run_scenario(device, scenario, process, baseline):
    """One run of `scenario`: what failed (or None) and the heap and threads after it (None when
    the firmware did not keep running)."""
    try:
        failure = scenario(device)
    except (OSError, TimeoutError, ConnectionError) as error:
        failure = f"{type(error).__name__}: {error}"
    now = device.firmware()
    if not now["running"] or now["pid"] != process["pid"] or now["hellos"] != process["hellos"]:
        return f"the firmware did not keep running: {now}", None
    # A service may free a little more meanwhile; less free heap than before, or another thread
    # count, is what a scenario left.
    deadline = time.monotonic() + 30
    usage = device.usage()
    while not back_to(usage, baseline) and time.monotonic() < deadline:
        time.sleep(0.2)
        usage = device.usage()
    return failure, usage


SCENARIOS = [huge_line, many_connections, power_off_then_leave, nc_help]


def main():
    board, firmware = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        device = Device(board, firmware, folder)
        try:
            # The status bar draws its USB icon the first time USB is plugged, and the toolkit
            # keeps the decoded picture in its image cache: show it once before measuring, so
            # that the cache's first fill is not taken for what a scenario left.
            device.served().close()
            for state in ("plug", "unplug"):
                device.control({"cmd": "usb", "state": state})
                device.oled_settled()
            process = None
            for scenario in SCENARIOS:
                process = process or device.firmware()
                runs = []
                for _ in range(3):
                    baseline = device.settled_usage()
                    failure, usage = run_scenario(device, scenario, process, baseline)
                    runs.append((usage, baseline))
                    if failure or back_to(usage, baseline):
                        break
                if failure:
                    failures.append(f"{scenario.__name__}: {failure}")
                    if usage is None:  # the firmware died: the scenarios after it would only repeat that
                        break
                elif not back_to(*runs[-1]):
                    failures.append(f"{scenario.__name__}: heap and threads (after, before) {runs}")
                else:
                    print(f"{scenario.__name__}: passed, heap and threads (after, before) {runs}")
        finally:
            device.stop()
            if failures:
                with open(os.path.join(folder, "board.log"), errors="replace") as log:
                    print("--- board and firmware\n" + "".join(log.readlines()[-40:]))
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
