#!/usr/bin/env python3
"""The Bluetooth LE HTTP bridge and state stream on a running device (board and firmware), with
the phone app (phone_app.py) as the central:

- GET /api/version through the bridge: 200, "api_semver" 19.0.0, the CORS block, the same body
  as the same request sent directly;
- POST /api/name through the bridge renames the device; Event Flags bit 0 and the new name reach
  the co-processor model;
- a malformed request gets the server's 400 through the bridge, and the next request works;
- with access in key mode the bridge still passes, while a peer on Wi-Fi without the token does
  not;
- the decoded state stream shows the battery level that follows a voltage set with korvane-ctl
  within 2 s.

Usage: ble_bridge_on_board.py <korvane-board> <korvane> <korvane-ctl> <device-state .proto folder>
"""
import json
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "web_server", "tests"))
sys.path.insert(0, HERE)
from phone_app import PhoneApp  # noqa: E402
from web_device import CORS, WIFI_PEER, Checks, WebDevice, wait_for  # noqa: E402

SETTINGS = os.path.join("ext", "apps_data", "ble", "settings.json")


def through_bridge(app, method, path, body=None, headers=None):
    conn = app.http_connection()
    try:
        conn.request(method, path, body=body, headers=headers or {})
        response = conn.getresponse()
        return response.status, {k.lower(): v for k, v in response.getheaders()}, response.read()
    finally:
        conn.close()


def main():
    board, firmware, ctl, proto_dir = sys.argv[1:5]
    checks = Checks()
    device = WebDevice(board, firmware)
    # Enabled from the first boot on: the radio advertises once it is initialised.
    path = device.card(SETTINGS)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump({"version": 1, "values": {"enabled": True}}, f)
    with device:
        app = PhoneApp(device.control, proto_dir)
        app.connect(timeout=60)

        status, headers, body = through_bridge(app, "GET", "/api/version")
        checks.expect(status == 200 and json.loads(body) == {"api_semver": "19.0.0"},
                      f"GET /api/version through the bridge: {status} {body!r}")
        for name, value in CORS.items():
            checks.expect(headers.get(name) == value, f"{name}: {headers.get(name)!r}")
        direct = device.request("GET", "/api/version")
        checks.expect(direct[2] == body, f"direct {direct[2]!r}, through the bridge {body!r}")

        app.control({"cmd": "ble_read", "service": "device_events", "characteristic": 0})
        status, _, body = through_bridge(app, "POST", "/api/name", body=json.dumps({"name": "Phone Desk"}))
        checks.expect(status == 200, f"POST /api/name through the bridge: {status} {body!r}")
        checks.expect(device.request("GET", "/api/name")[2] == b'{"name":"Phone Desk"}\n', "the device was not renamed")
        flags = []
        checks.expect(wait_for(lambda: flags.extend(app.control({"cmd": "ble_read", "service": "device_events",
                                                                  "characteristic": 0})["writes"]) or "01000000" in flags),
                      f"Event Flags bit 0 did not reach the central: {flags}")
        checks.expect(wait_for(lambda: app.control({"cmd": "ble_status"}).get("name") == "Phone Desk"),
                      "the new name did not reach the radio")

        # A request no server takes: the server's own 400, then the next one works.
        conn = app.http_connection()
        conn.connect()
        conn.sock.sendall(b"GARBAGE\r\n\r\n")
        response = http_response(conn.sock)
        checks.expect(response.status == 400, f"a malformed request: {response.status}")
        status, _, body = through_bridge(app, "GET", "/api/version")
        checks.expect(status == 200, f"after the malformed one: {status} {body!r}")

        # Key mode: a Wi-Fi peer needs the token, the bridge does not.
        status, _, body = device.request("POST", "/api/access?mode=key&key=4321")
        checks.expect(status == 200, f"key mode: {status} {body!r}")
        checks.expect(device.request("GET", "/api/name", source=WIFI_PEER)[0] == 403, "a Wi-Fi peer passes without a key")
        status, _, body = through_bridge(app, "GET", "/api/name")
        checks.expect(status == 200 and body == b'{"name":"Phone Desk"}\n', f"key mode through the bridge: {status} {body!r}")

        # The stream: the battery level that follows a voltage set on the board (the firmware's
        # gauge reads the level from the voltage) is in a decoded state within 2 s.
        board_dir = os.path.join(device.folder, "board")
        levels = lambda: [int(m) for s in app.decoded_states() if s for m in re.findall(r"battery_charge_percent: (\d+)", s)]
        checks.expect(wait_for(levels, 30), "no battery level in the stream")
        time.sleep(1.5)
        before = levels()
        subprocess.run([ctl, "--dir", board_dir, "battery", "voltage_mv=3500"], capture_output=True, timeout=30, check=True)
        set_at = time.monotonic()
        changed = wait_for(lambda: any(level < before[-1] for level in levels()[len(before):]), 10, 0.02)
        took = time.monotonic() - set_at
        print(f"the battery level reached the stream after {took:.2f} s: {levels()[len(before):]}")
        checks.expect(changed and took <= 2.0, f"the battery level reached the stream after {took:.1f} s ({changed})")
        checks.expect(all(s is not None for s in app.decoded_states()), "a state protoc could not decode")
        return checks.report("the Bluetooth LE bridge and stream on the board", device)


def http_response(sock):
    import http.client
    response = http.client.HTTPResponse(sock)
    response.begin()
    response.read()
    return response


if __name__ == "__main__":
    sys.exit(main())
