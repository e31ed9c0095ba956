#!/usr/bin/env python3
"""The "input" command over the TCP command line of a running device, with the board's keys,
encoder and switch moved through korvane-ctl.

Usage: input_over_tcp.py <korvane-board> <korvane> <korvane-ctl>

One connection dumps the events while korvane-ctl presses keys and another connection sends
events by hand; the dump must show exactly what each action gives, and Ctrl+C must end it.
"""
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "tests"))
from device_session import confirm_first_start  # noqa: E402

PROMPT = b">: "
ETX = b"\x03"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Connection:
    def __init__(self, port):
        deadline = time.monotonic() + 60
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        self.data = b""
        self.read_until(PROMPT)

    def send(self, text):
        self.sock.sendall(text if isinstance(text, bytes) else text.encode())

    def read_until(self, marker, timeout=30):
        """Everything up to and including `marker`; the rest stays for the next read."""
        deadline = time.monotonic() + timeout
        while marker not in self.data:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no {marker!r} in {self.data!r}")
            self.sock.settimeout(left)
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError(self.data.decode(errors="replace"))
            self.data += chunk
        end = self.data.index(marker) + len(marker)
        taken, self.data = self.data[:end], self.data[end:]
        return taken.decode(errors="replace")

    def lines_for(self, seconds):
        """Event lines that arrive within `seconds`."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.sock.settimeout(max(deadline - time.monotonic(), 0.01))
            try:
                chunk = self.sock.recv(4096)
            except socket.timeout:
                break
            if not chunk:
                break
            self.data += chunk
        text, self.data = self.data.decode(errors="replace"), b""
        return re.findall(r"key: (\w+) type: (\w+)", text)


def main():
    board, firmware, ctl = sys.argv[1], sys.argv[2], sys.argv[3]
    port = free_port()
    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)

    with tempfile.TemporaryDirectory() as folder:
        board_dir = os.path.join(folder, "board")
        confirm_first_start(board_dir)
        log = open(os.path.join(folder, "board.log"), "wb")
        env = dict(os.environ, KORVANE_CLI_PORT=str(port))
        process = subprocess.Popen([board, "--dir", board_dir, "--firmware", firmware],
                                   stdout=log, stderr=subprocess.STDOUT, env=env)

        def control(*args):
            result = subprocess.run([ctl, "--dir", board_dir, *args], capture_output=True, text=True, timeout=30)
            return json.loads(result.stdout) if result.stdout.strip() else {"ok": False, "error": result.stderr}

        def control_when_listening(*args):
            # The firmware opens the input channel a moment after its command line is up.
            deadline = time.monotonic() + 30
            while True:
                reply = control(*args)
                if reply.get("ok") or "input channel" not in reply.get("error", "") or time.monotonic() > deadline:
                    return reply
                time.sleep(0.1)

        try:
            dump = Connection(port)
            other = Connection(port)
            dump.send("input dump\r")
            dump.read_until(b"Press CTRL+C to stop\r\n")

            check(control_when_listening("key", "key=ok", "action=click").get("ok"), "key ok click")
            events = dump.lines_for(1.0)
            # The switch's position at link-up may reach a slow firmware only now. Its report and the
            # click's may then be served in one wake of the service, which publishes by key order,
            # so the switch's three events can follow the click's Press or its Release as well.
            link_up = [("InputKeyKuvo", t) for t in ("InputTypePress", "InputTypeShort", "InputTypeRelease")]
            at = 0
            while at + 3 <= len(events):
                if events[at:at + 3] == link_up:
                    del events[at:at + 3]
                else:
                    at += 1
            check(events == [("InputKeyOk", "InputTypePress"), ("InputKeyOk", "InputTypeShort"),
                             ("InputKeyOk", "InputTypeRelease")], f"a click: {events}")

            check(control("key", "key=back", "action=click", "hold_ms=1000").get("ok"), "key back held")
            events = dump.lines_for(2.0)
            types = [t for k, t in events if k == "InputKeyBack"]
            check(len(events) == len(types), f"held back: only Back events: {events}")
            check(types[:2] == ["InputTypePress", "InputTypeLong"] and types[-1:] == ["InputTypeRelease"]
                  and 3 <= types.count("InputTypeRepeat") <= 5 and "InputTypeShort" not in types,
                  f"held 1 s: Press, Long, Repeats, Release: {types}")

            check(control("switch", "position=settings").get("reported"), "switch reported")
            check(control("encoder", "steps=2").get("ok"), "encoder")
            events = dump.lines_for(1.0)
            # Keys raised within one pass of the input loop come out in key order, so a lagging
            # firmware may give the encoder's Up before the switch's key; each keeps its own order.
            settings = [event for event in events if event[0] == "InputKeySettings"]
            ups = [event for event in events if event[0] == "InputKeyUp"]
            check(len(settings) + len(ups) == len(events), f"only the switch and the encoder: {events}")
            check(settings == [("InputKeySettings", "InputTypePress"), ("InputKeySettings", "InputTypeShort"),
                               ("InputKeySettings", "InputTypeRelease")], f"switch to settings: {events}")
            # Two reports; a firmware whose loop lagged may merge them into one click.
            up_click = [("InputKeyUp", "InputTypePress"), ("InputKeyUp", "InputTypeShort"),
                        ("InputKeyUp", "InputTypeRelease")]
            check(ups in (up_click, up_click * 2), f"two steps up: {events}")

            other.send("input send InputKeyBack InputTypeLong\r")
            other.read_until(PROMPT)
            events = dump.lines_for(0.5)
            check(events == [("InputKeyBack", "InputTypeLong")], f"send: exactly one Long: {events}")

            other.send("input send InputKeyBak InputTypeLong\r")
            printed = other.read_until(PROMPT)
            check("Usage: input <command>\r\n" in printed and "\tsend <key> <type> - Inject input\r\n" in printed,
                  f"a misspelt key prints the usage: {printed!r}")
            check(dump.lines_for(0.3) == [], "a misspelt send publishes nothing")

            dump.send(ETX)
            dump.read_until(PROMPT, timeout=10)
            check(control("key", "key=start", "action=click").get("ok"), "key start click")
            check(dump.lines_for(0.5) == [], "an ended dump prints nothing more")
            for connection in (dump, other):
                connection.send("exit\r")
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
    print("input over TCP: as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
