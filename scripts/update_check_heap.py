#!/usr/bin/env python3
"""The firmware's system heap across update checks over HTTPS with a full-size CA bundle on the
card (the host's bundle, about 220 KB, with the local test server's CA after it): the lowest free
heap before the first check and after each, from the command line's "free". The checks fetch a
small update directory from the download tests' server on loopback. The figures are printed and
never fail the run.

With --duration the device runs that long under a mixed client load, all on loopback and each at a
bounded rate: web API requests, a status-stream client and command-line sessions. A check is asked
for every --check-every seconds, on top of the device's own (its first a minute after start-up, the
interval the shortest its settings take); the heap is read every --sample seconds, and the lowest
free heap is reported with the time at which it first fell that low. The stream client needs
python3-websockets (Debian's /usr/bin/python3 has it).

Usage: scripts/update_check_heap.py [--build DIR] [--checks N]
       scripts/update_check_heap.py [--build DIR] --duration SECONDS [--check-every S] [--sample S]
                                    [--web-rate PER_S] [--cli-every S]
"""
import argparse
import asyncio
import json
import os
import re
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.path.insert(0, os.path.join(ROOT, "applications", "services", "web_server", "tests"))
sys.path.insert(0, os.path.join(ROOT, "applications", "system", "updater", "tests"))
from web_device import WebDevice, wait_for  # noqa: E402
from update_board import Server  # noqa: E402

HOST_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
UPDATER_SETTINGS = "ext/apps_data/updater/settings.json"
CARD_BUNDLE = "ext/apps_assets/ca/cacert.pem"


def heap(device):
    with device.session(timeout=60) as cli:
        text = "\n".join(cli.run("free"))
    figure = {}
    for key, label in (("free", "Free heap size"), ("total", "Total heap size"), ("minimum", "Minimum heap size")):
        figure[key] = int(re.search(label + r": (\d+)", text).group(1))
    return figure


# What the web load cycles through: the routes a phone or a dashboard polls.
WEB_ROUTES = ("/api/version", "/api/status", "/api/status/power", "/api/status/system", "/api/wifi/status",
              "/api/storage/status", "/api/time", "/api/name", "/api/display/brightness", "/api/audio/volume",
              "/api/update/status")
CLI_COMMANDS = ("info", "uptime", "device_info", "free")


def say(text):
    print(f"{time.strftime('%H:%M:%S')} {text}", flush=True)


class Load:
    """The mixed client load: each kind on a thread of its own, paced, counting what it did and
    what failed; `stop` ends them all."""

    def __init__(self, device, web_rate, cli_every):
        self.device = device
        self.web_rate = web_rate
        self.cli_every = cli_every
        self.stop = threading.Event()
        self.counts = {"web": 0, "web failed": 0, "stream messages": 0, "stream connects": 0,
                       "cli sessions": 0, "cli failed": 0}
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=target, daemon=True)
                        for target in (self.web, self.stream, self.cli)]

    def count(self, key, n=1):
        with self.lock:
            self.counts[key] += n

    def __enter__(self):
        for thread in self.threads:
            thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        for thread in self.threads:
            thread.join(timeout=60)

    def web(self):
        period = 1.0 / self.web_rate
        due = time.monotonic()
        i = 0
        while not self.stop.is_set():
            try:
                status = self.device.request("GET", WEB_ROUTES[i % len(WEB_ROUTES)], timeout=10)[0]
                self.count("web" if status == 200 else "web failed")
            except OSError:
                self.count("web failed")
            i += 1
            due += period
            self.stop.wait(max(0.0, due - time.monotonic()))
            due = max(due, time.monotonic() - 1)

    def stream(self):
        # Only the timed run needs it: Debian's python3 with python3-websockets.
        import websockets

        async def client():
            url = f"ws://127.0.0.1:{self.device.http_port}/api/status/ws"
            while not self.stop.is_set():
                try:
                    async with websockets.connect(url, ping_interval=None, max_size=None, open_timeout=30) as ws:
                        self.count("stream connects")
                        await ws.send('{"enable": true}')
                        while not self.stop.is_set():
                            try:
                                await asyncio.wait_for(ws.recv(), 1)
                                self.count("stream messages")
                            except asyncio.TimeoutError:
                                pass
                except (OSError, asyncio.TimeoutError, websockets.WebSocketException):
                    await asyncio.sleep(1)
        asyncio.run(client())

    def cli(self):
        while not self.stop.wait(self.cli_every):
            try:
                with self.device.session(timeout=30) as cli:
                    for command in CLI_COMMANDS:
                        cli.run(command)
                self.count("cli sessions")
            except (OSError, TimeoutError):
                self.count("cli failed")

    def summary(self):
        with self.lock:
            return ", ".join(f"{key} {value}" for key, value in self.counts.items())


def check_done(device):
    state = json.loads(device.request("GET", "/api/update/status")[2])["check"]
    return state.get("event") == "stop" and state.get("status") == "available"


def soak(device, args, total):
    """The timed run: checks and heap samples on this thread while the load runs on its own."""
    start = time.monotonic()
    end = start + args.duration
    lowest = None  # (minimum, seconds into the run it was first seen, the sample before it)
    lowest_free = None
    previous_at = 0.0
    checks = failed = 0
    next_check = start + args.check_every
    next_sample = start
    with Load(device, args.web_rate, args.cli_every) as load:
        while time.monotonic() < end:
            now = time.monotonic()
            if now >= next_check:
                next_check += args.check_every
                try:
                    status = device.request("POST", "/api/update/check", timeout=10)[0]
                    found = status == 200 and wait_for(lambda: check_done(device), 60, 0.5)
                except OSError:
                    status, found = None, False
                checks += 1
                failed += not found
                say(f"check {checks}: {'found 99.0.0' if found else f'failed ({status})'} "
                    f"in {time.monotonic() - now:.1f} s")
            if time.monotonic() >= next_sample:
                next_sample += args.sample
                at = time.monotonic() - start
                try:
                    figure = heap(device)
                except (OSError, TimeoutError, AttributeError) as error:
                    say(f"heap not read: {error}")
                    continue
                if lowest is None or figure["minimum"] < lowest[0]:
                    lowest = (figure["minimum"], at, previous_at)
                if lowest_free is None or figure["free"] < lowest_free[0]:
                    lowest_free = (figure["free"], at)
                previous_at = at
                say(f"{at:7.0f} s  free {figure['free']:>8} ({100 * figure['free'] / total:5.1f} %)  "
                    f"lowest {figure['minimum']:>8} ({100 * figure['minimum'] / total:5.1f} %)  "
                    f"{load.summary()}")
            if device.process.poll() is not None:
                say("the board has ended")
                return 1
            time.sleep(0.2)
        summary = load.summary()
    say(f"over {args.duration} s: {checks} checks asked for, {failed} failed; load: {summary}")
    if lowest:
        say(f"lowest free heap {lowest[0]} bytes ({100 * lowest[0] / total:.1f} %), first seen "
            f"{lowest[1]:.0f} s into the run (so reached between {lowest[2]:.0f} s and {lowest[1]:.0f} s); "
            f"lowest sampled free {lowest_free[0]} ({100 * lowest_free[0] / total:.1f} %) at {lowest_free[1]:.0f} s")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--checks", type=int, default=3)
    parser.add_argument("--duration", type=int, default=0, help="seconds under load (0: --checks checks, no load)")
    parser.add_argument("--check-every", type=float, default=300)
    parser.add_argument("--sample", type=float, default=10)
    parser.add_argument("--web-rate", type=float, default=20, help="web API requests a second")
    parser.add_argument("--cli-every", type=float, default=5, help="seconds between command-line sessions")
    args = parser.parse_args()
    board = os.path.join(args.build, "board", "app", "korvane-board")
    firmware = os.path.join(args.build, "targets", "q47", "src", "main", "korvane")
    for path in (board, firmware):
        if not os.path.exists(path):
            print(f"update_check_heap: {path} is missing; build korvane and korvane-board first")
            return 1

    server = Server(os.path.join(ROOT, "lib", "toolbox", "fetch", "tests", "fetch_server.py"))
    try:
        os.makedirs(server.files, exist_ok=True)
        with open(os.path.join(server.files, "directory.json"), "w") as f:
            json.dump({"channels": [{"id": "release", "versions": [
                {"version": "99.0.0", "changelog": "", "files": [
                    {"target": "q47", "type": "update_tgz", "url": server.url("/files/none.tgz"),
                     "sha256": "0" * 64}]}]}]}, f)
        device = WebDevice(board, firmware)
        os.makedirs(os.path.dirname(device.card(UPDATER_SETTINGS)), exist_ok=True)
        with open(device.card(UPDATER_SETTINGS), "w") as f:
            values = {"check_url": server.url("/files/directory.json"), "check_channel_id": "release",
                      "autoupdate_enabled": False}
            if args.duration:
                # The shortest the settings allow, so that the device checks on its own as well.
                values.update(check_startup_interval=60000, check_interval=3600000)
            json.dump({"version": 1, "values": values}, f)
        with device:
            with open(HOST_BUNDLE) as f:
                bundle = f.read() + server.ca
            with open(device.card(CARD_BUNDLE), "w") as f:
                f.write(bundle)
            print(f"CA bundle on the card: {len(bundle)} bytes")
            time.sleep(3)
            first = heap(device)
            total = first["total"]

            def line(name, figure):
                print(f"{name:<16} free {figure['free']:>8} ({100 * figure['free'] / total:5.1f} %)  "
                      f"lowest {figure['minimum']:>8} ({100 * figure['minimum'] / total:5.1f} %)")
            print(f"heap total {total}")
            line("before checks", first)
            if args.duration:
                return soak(device, args, total)
            last = first
            for i in range(args.checks):
                status, _, data = device.request("POST", "/api/update/check")
                if status != 200:
                    print(f"check {i + 1} refused: {status} {data!r}")
                    return 1

                def done():
                    state = json.loads(device.request("GET", "/api/update/status")[2])["check"]
                    return state.get("event") == "stop" and state.get("status") == "available"
                if not wait_for(done, 60, 0.5):
                    print(f"check {i + 1} did not find 99.0.0")
                    return 1
                time.sleep(1)
                last = heap(device)
                line(f"after check {i + 1}", last)
            print(f"lowest free heap fell by {first['minimum'] - last['minimum']} bytes over {args.checks} checks")
    finally:
        server.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
