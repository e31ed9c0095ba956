#!/usr/bin/env python3
"""The firmware's system heap across update checks over HTTPS with a full-size CA bundle on the
card (the host's bundle, about 220 KB, with the local test server's CA after it): the lowest free
heap before the first check and after each, from the command line's "free". The checks fetch a
small update directory from the download tests' server on loopback. The figures are printed and
never fail the run.

Usage: scripts/update_check_heap.py [--build DIR] [--checks N]
"""
import argparse
import json
import os
import re
import sys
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


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--checks", type=int, default=3)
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
            json.dump({"version": 1, "values": {"check_url": server.url("/files/directory.json"),
                                                "check_channel_id": "release", "autoupdate_enabled": False}}, f)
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
