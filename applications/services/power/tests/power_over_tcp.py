#!/usr/bin/env python3
"""The "power" command over the TCP command line of a running device (board and firmware).

Usage: power_over_tcp.py <korvane-board> <korvane>

First a table of command lines, each checked for the lines that must and must not come before the
next prompt. Then scenarios that drive the board through its control socket while the command line
is used: "power off" given up with Ctrl+C or a closed connection, a burst of Power Delivery
offers, repeated resets of the co-processor into its bootloader, and power-off with a charger that
does not answer. After each the firmware must still run and its storage still serve.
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
    # Text after an argument is no argument.
    ("power ch_current 1500abc", [r"illegal option -- 1500abc", r"usage: power ch_current <ma>"], []),
    ("power ch 1 0", [r"usage: power ch <1\|0>"], []),
    ("power pd_set 9000 mv", [r"usage: power pd_set <mv>"], []),
    ("power boot 917 now", [r"usage: power boot <u5\|917>"], []),
    ("power info all", [r"^Cmd list:$"], [r"^BAT\."]),
]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def lines_of(data):
    text = re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", data.decode(errors="replace"))
    return [line.rstrip("\r") for line in text.replace("\r\n", "\n").split("\n")]


class Failed(Exception):
    pass


class Session:
    """One connection to the command line."""

    def __init__(self, port):
        self.conn = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.read_until(PROMPT, 60)

    def read_until(self, marker, seconds):
        data = b""
        deadline = time.monotonic() + seconds
        self.conn.settimeout(0.5)
        while marker not in data:
            if time.monotonic() > deadline:
                raise Failed(f"waited {seconds} s for {marker!r}; got:\n" + "\n".join(lines_of(data)))
            try:
                chunk = self.conn.recv(4096)
            except socket.timeout:
                continue
            if not chunk:
                raise Failed("the connection closed; got:\n" + "\n".join(lines_of(data)))
            data += chunk
        return data

    def command(self, line, seconds=30):
        self.conn.sendall(line.encode() + b"\r")
        return lines_of(self.read_until(PROMPT, seconds))

    def close(self):
        self.conn.close()


class Device:
    """The board with its firmware, its control socket and its command line."""

    def __init__(self, board, firmware, folder):
        self.port = free_port()
        self.dir = os.path.join(folder, "board")
        self.log_path = os.path.join(folder, "board.log")
        self.log = open(self.log_path, "wb")
        env = dict(os.environ, KORVANE_CLI_PORT=str(self.port))
        self.process = subprocess.Popen([board, "--dir", self.dir, "--firmware", firmware],
                                        stdout=self.log, stderr=subprocess.STDOUT, env=env)

    def connect(self):
        deadline = time.monotonic() + 60
        while True:
            try:
                return Session(self.port)
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)

    def ctl_many(self, requests):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(30)
            s.connect(os.path.join(self.dir, "control.sock"))
            s.sendall(b"".join(json.dumps(r).encode() + b"\n" for r in requests))
            data = b""
            while data.count(b"\n") < len(requests):
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        return [json.loads(line) for line in data.decode().splitlines()]

    def ctl(self, request):
        reply = self.ctl_many([request])[0]
        if not reply.get("ok"):
            raise Failed(f"control {request}: {reply}")
        return reply

    def log_text(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        self.log.close()


def eventually(condition, seconds=20, what="condition"):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise Failed(f"{what}: not within {seconds} s")
        time.sleep(0.2)


def storage_serves(session):
    """True when a request to storage is answered: the backup partition's lock goes through it."""
    return any("Backup storage locked." in line for line in session.command("sysctl storage_bkp_unlock 0", 15))


def value_of(lines, key):
    for line in lines:
        if line.startswith(key):
            return line.split(":", 1)[1].strip()
    return None


def reboot_while_starting(device):
    """A reboot asked for as soon as the command line answers, while services are still starting
    (some wait on others, and storage stops serving for the reboot), is carried out."""
    session = device.connect()
    # A reset of this processor starts the image again in the same process.
    starts = device.log_text().count("Startup complete")
    session.conn.sendall(b"power reboot u5\r")
    eventually(lambda: device.log_text().count("Startup complete") > starts, 30, what="the firmware starts again")
    session.close()
    return device.connect()


def scenario_off_given_up(device, session):
    device.ctl({"cmd": "usb", "state": "plug", "vbus_mv": 5000})
    eventually(lambda: value_of(session.command("power info"), "USB.voltage ") not in (None, "0 mV"),
               what="the service sees USB")
    starts = device.ctl({"cmd": "status"})["firmware"]["starts"]
    # Ctrl+C ends the wait for the unplug.
    session.conn.sendall(b"power off\r")
    session.read_until(b"Disconnect USB for shutdown", 10)
    session.conn.sendall(b"\x03")
    session.read_until(PROMPT, 5)
    # So does a connection that closes.
    other = device.connect()
    other.conn.sendall(b"power off\r")
    other.read_until(b"Disconnect USB for shutdown", 10)
    other.close()
    time.sleep(1.5)
    # An unplug later switches nothing off.
    device.ctl({"cmd": "usb", "state": "unplug"})
    time.sleep(3)
    status = device.ctl({"cmd": "status"})
    if not status["firmware"]["running"] or status["firmware"]["starts"] != starts:
        raise Failed(f"the device went off after a given-up power off: {status}")
    if not storage_serves(session):
        raise Failed("storage does not serve after a given-up power off")


def scenario_pd_burst(device, session):
    device.ctl({"cmd": "battery", "present": 1, "voltage_mv": 3700, "current_ma": 1000, "charge": 50})
    device.ctl({"cmd": "usb", "state": "plug", "vbus_mv": 5000})
    device.ctl({"cmd": "pd_attach", "line": 1, "current": 3000, "objects": "fixed:5000:3000,fixed:9000:2000"})
    eventually(lambda: value_of(session.command("power pd_info"), "PD.voltage ") == "9000 mV",
               what="the 9 V contract")
    offers = ["fixed:5000:3000,fixed:9000:2000", "fixed:5000:3000,fixed:9000:2000,pps:3300:11000:3000"]
    replies = device.ctl_many([{"cmd": "pd_objects", "objects": offers[i % 2]} for i in range(400)])
    if len(replies) != 400 or not all(r.get("ok") for r in replies):
        raise Failed("the source refused its offers")
    # The service answers again, and the contract is renegotiated.
    if value_of(session.command("power info", 20), "BAT.level ") is None:
        raise Failed("power info without values after the burst")
    eventually(lambda: value_of(session.command("power pd_info", 20), "PD.voltage ") == "9000 mV",
               what="the 9 V contract after the burst")
    device.ctl({"cmd": "pd_detach"})
    device.ctl({"cmd": "usb", "state": "unplug"})
    device.ctl({"cmd": "battery", "present": 1, "voltage_mv": 3800, "current_ma": 0, "charge": 50})


def scenario_coprocessor_bootloader_twice(device, session):
    for _ in range(2):
        session.command("power boot 917", 15)
    if not storage_serves(session):
        raise Failed("storage does not serve after the co-processor's bootloader")
    if value_of(session.command("power info", 15), "BAT.level ") is None:
        raise Failed("power info without values after the co-processor's bootloader")


def scenario_coprocessor_reset_brings_the_link_back(device, session):
    """After the bootloader scenario the co-processor waits in its bootloader; a reset into its
    firmware takes the link through bring-up again, and heartbeats reach it once more."""
    before = device.ctl({"cmd": "coprocessor"})
    session.command("power reboot 917", 15)

    def link_back():
        now = device.ctl({"cmd": "coprocessor"})
        return now["link"] == "up" and now["resets"] > before["resets"] and now["heartbeats"] > before["heartbeats"]
    eventually(link_back, seconds=30, what="the link up again with heartbeats")
    if "The other side was reset: bringing the link up again" not in device.log_text():
        raise Failed("the firmware did not say that the link goes through bring-up again")


def scenario_off_without_charger(device, session):
    eventually(lambda: value_of(session.command("power info"), "USB.voltage ") == "0 mV",
               what="the service sees USB unplugged")
    device.ctl({"cmd": "charger", "answer": 0})
    starts = device.ctl({"cmd": "status"})["firmware"]["starts"]
    for attempt in range(2):
        session.command("power off", 15)
        eventually(lambda: device.log_text().count("Ship mode failed: charger unreachable") > attempt,
                   what="the failure is reported")
        if not storage_serves(session):
            raise Failed(f"storage does not serve after power off #{attempt + 1} failed")
    if value_of(session.command("power info", 15), "BAT.level ") is None:
        raise Failed("power info without values after the failed power offs")
    device.ctl({"cmd": "charger", "answer": 1})
    status = device.ctl({"cmd": "status"})
    if not status["firmware"]["running"] or status["firmware"]["starts"] != starts:
        raise Failed(f"the firmware did not keep running: {status}")


SCENARIOS = [scenario_off_given_up, scenario_pd_burst, scenario_coprocessor_bootloader_twice,
             scenario_coprocessor_reset_brings_the_link_back, scenario_off_without_charger]


def main():
    board, firmware = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        device = Device(board, firmware, folder)
        try:
            session = reboot_while_starting(device)
            for command, wanted, unwanted in CASES:
                lines = session.command(command)
                for pattern in wanted:
                    if not any(re.search(pattern, line) for line in lines):
                        failures.append(f"{command!r}: no line matches {pattern!r}\n" + "\n".join(lines))
                for pattern in unwanted:
                    if any(re.search(pattern, line) for line in lines):
                        failures.append(f"{command!r}: a line matches {pattern!r}\n" + "\n".join(lines))
            session.command("sysctl debug 1")
            for scenario in SCENARIOS:
                try:
                    scenario(device, session)
                except Failed as failure:
                    failures.append(f"{scenario.__name__}: {failure}")
                    # A session stuck in a command is of no use to the next scenario.
                    session.close()
                    session = device.connect()
            session.conn.sendall(b"exit\r")
        except (Failed, OSError) as failure:
            failures.append(str(failure))
        finally:
            device.stop()
            if failures:
                print("--- board and firmware\n" + "".join(device.log_text().splitlines(True)[-60:]))
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    print(f"power over TCP: {len(CASES)} commands and {len(SCENARIOS)} scenarios as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
