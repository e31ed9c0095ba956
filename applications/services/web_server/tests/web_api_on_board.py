#!/usr/bin/env python3
"""The web server and the HTTP API on a running device (board and firmware), with http.client and
curl from the loopback address 127.0.0.1 (the device itself) and 127.0.0.2 (a peer on Wi-Fi):

- routing: version and transport on their exact paths only, an unknown module, 405 with "Allow" in
  order, preflight in every access mode, /api/status/ws past the status module, the declared API
  versions, the web user interface's page;
- access: every mode against both peers, no token, a wrong one and the right one (in the query for
  a WebSocket), whitelisted routes or not; the access route's answers; the key kept as a digest;
  the mode through a reset; a mode of 7 and a file that is not JSON; a card that fails its writes;
- status (identity from the board's identity blocks, the co-processor's keys as its model lists
  them and absent while its list is not complete, power as the power service reports it), name,
  input (seen by the running application), screen (against the board's own pictures of both
  displays) and time (a timestamp, its zone, the list of zones).

Usage: web_api_on_board.py <korvane-board> <korvane>
"""
import base64
import json
import os
import re
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_device import CORS, LOOPBACK, WIFI_PEER, Checks, Raw, WebDevice, png_pixels, png_rows, wait_for  # noqa: E402
from device_session import PROMPT  # noqa: E402

ACCESS_FILE = "apps_data/web_server/access.json"
ASSETS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "assets")
FRONT_GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "debug",
                            "front_display_test", "tests", "golden", "chess.png")

# The identity the board holds: the chip's unique id and four provisioned identity blocks.
UID = bytes(range(0x10, 0x1C))
OTP_MAC = bytes([0x02, 0x11, 0x22, 0x33, 0x44, 0x55])
OTP_MODEL = b"KVB00047"
OTP_TIMESTAMP = 1767225600


def otp_image():
    def block(index, payload):
        data = struct.pack("<HBB", 0x3713, index, 1) + payload
        return data + b"\xff" * (128 - len(data))
    otp1 = struct.pack("<I", OTP_TIMESTAMP) + OTP_MAC + OTP_MODEL + bytes([3, 47, 2, 1])
    otp2 = struct.pack("<I", OTP_TIMESTAMP + 60) + bytes([1, 2])
    otp3 = bytes([1]) + bytes(56)
    otp4 = UID[::-1] + bytes(112)
    return block(1, otp1) + block(2, otp2) + block(3, otp3) + block(4, otp4)


def provision(device):
    folder = os.path.join(device.folder, "board")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "otp.bin"), "wb") as f:
        f.write(otp_image())
    with open(os.path.join(folder, "device_id.bin"), "wb") as f:
        f.write(UID)


def cli_values(device, command):
    """"name : value" lines of a command, as a dictionary."""
    with device.session() as cli:
        lines = cli.run(command)
    values = {}
    for line in lines:
        name, sep, value = line.partition(":")
        if sep:
            values[name.strip()] = value.strip()
    return values


def check_cors(checks, what, headers, json_type=True):
    for name, value in CORS.items():
        checks.expect(headers.get(name) == value, f"{what}: {name} is {headers.get(name)!r}")
    if json_type:
        checks.expect(headers.get("content-type") == "application/json", f"{what}: {headers.get('content-type')!r}")


def routing(device, checks):
    status, headers, body = device.request("GET", "/api/version")
    checks.expect((status, body) == (200, b'{"api_semver":"19.0.0"}\n'), f"version: {status} {body!r}")
    check_cors(checks, "version", headers)
    for source in (LOOPBACK, WIFI_PEER):
        status, _, body = device.request("GET", "/api/transport", source=source)
        checks.expect((status, body) == (200, b'{"type":"wifi"}\n'), f"transport from {source}: {status} {body!r}")
    for path in ("/api/versionx", "/api/version/x", "/api/transport/more", "/api/unknown", "/api", "/api/"):
        status, headers, body = device.request("GET", path)
        checks.expect((status, body) == (400, b'{"error":"Bad Request"}\n'), f"{path}: {status} {body!r}")
    cases = [
        (["-X", "POST", "-d", "x", "URL/index.html"], "GET"),
        (["-X", "BREW", "URL/api/version"], "GET"),
        (["-X", "PUT", "URL/api/status/power"], "GET"),
        (["-X", "DELETE", "URL/api/name"], "GET, POST"),
        (["-X", "PUT", "URL/api/access"], "GET, POST"),
        (["-X", "GET", "URL/api/input?key=ok"], "POST"),
        (["-X", "GET", "URL/api/time/timestamp"], "POST"),
    ]
    for args, allow in cases:
        out = device.curl(*args).decode(errors="replace")
        checks.expect(out.startswith("HTTP/1.1 405 Method Not Allowed") and f"\r\nAllow: {allow}\r\n" in out
                      and out.endswith('{"error":"Method Not Allowed"}\n'), f"{args}: {out!r}")
    # Not a status section: the status module lets it pass to the stream's route, which takes only
    # WebSocket upgrades.
    status, headers, body = device.request("GET", "/api/status/ws")
    checks.expect(status == 405 and headers.get("allow") == "GET", f"/api/status/ws: {status} {headers} {body!r}")
    # The declared API version.
    for declared, path, want in [("19.4.2", "/api/status/system", 200), ("19", "/api/status/system", 200),
                                 ("20.0.0", "/api/status/system", 405), ("256.0.0", "/api/status/system", 400),
                                 ("1a.0.0", "/api/status/system", 400), ("", "/api/status/system", 400),
                                 ("20.0.0", "/api/version", 200), ("nonsense", "/api/version", 200)]:
        status, _, body = device.request("GET", path, headers={"X-API-Sem-Ver": declared})
        checks.expect(status == want, f"X-API-Sem-Ver {declared!r} on {path}: {status} {body!r}")
        if want == 405:
            checks.expect(body == b'{"error":"Incompatible API version"}\n', f"version {declared}: {body!r}")
    # The web user interface.
    with open(os.path.join(ASSETS, "www", "index.html"), "rb") as f:
        page = f.read()
    for path in ("/", "/index.html", "/index.html?x=1"):
        status, headers, body = device.request("GET", path)
        checks.expect((status, body) == (200, page), f"{path}: {status} {body[:60]!r}")
        checks.expect(headers.get("content-type") == "text/html; charset=utf-8", f"{path}: {headers}")
        check_cors(checks, path, headers, json_type=False)
    status, headers, _ = device.request("GET", "/missing.html")
    checks.expect(status == 404, f"missing page: {status}")


def access_request(device, source, mode_token, path="/api/status/power", websocket=False):
    """The status of one request under the access rules."""
    headers = {}
    if websocket:
        if mode_token is not None:
            path += "?x-api-token=" + mode_token
        # An upgrade that is let in stays open: only its status line is read.
        with device.connect(source) as conn:
            conn.sendall((f"GET {path} HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n").encode())
            response = Raw(conn).response(30)
            return response[0] if response is not None else None
    if mode_token is not None:
        headers["X-API-Token"] = mode_token
    return device.request("GET", path, headers=headers, source=source)[0]


def access(device, checks):
    def mode():
        status, body = device.json("/api/access")
        return body if status == 200 else None

    def post(query, source=LOOPBACK):
        return device.request("POST", "/api/access?" + query, source=source)

    checks.expect(mode() == {"mode": "disabled", "key_valid": False}, f"fresh access: {mode()}")
    # A peer on Wi-Fi cannot change it while it is disabled.
    status, _, body = post("mode=enabled", source=WIFI_PEER)
    checks.expect(status == 403 and body == b'{"error":"Forbidden"}\n', f"Wi-Fi POST: {status} {body!r}")

    # Mode x peer x token x whitelisted. Key mode's key: 1234.
    status, _, body = post("mode=key&key=1234")
    checks.expect(status == 200, f"key mode: {status} {body!r}")
    for name, query in [("disabled", "mode=disabled"), ("enabled", "mode=enabled"), ("key", "mode=key&key=1234")]:
        checks.expect(post(query)[0] == 200, f"set {name}")
        checks.expect(mode() == {"mode": name, "key_valid": True}, f"{name}: {mode()}")
        for source in (LOOPBACK, WIFI_PEER):
            for token in (None, "9999", "1234"):
                for path, whitelisted in [("/api/status/power", False), ("/api/version", True),
                                          ("/api/transport", True), ("/api/access", True)]:
                    allowed = whitelisted or source == LOOPBACK or name == "enabled" or (
                        name == "key" and token == "1234")
                    status = access_request(device, source, token, path)
                    checks.expect(status == (200 if allowed else 403),
                                  f"{name}, {source}, token {token}, {path}: {status}")
                # A WebSocket's token is its query argument.
                allowed = source == LOOPBACK or name == "enabled" or (name == "key" and token == "1234")
                status = access_request(device, source, token, "/api/status/ws", websocket=True)
                checks.expect(status == (101 if allowed else 403), f"WebSocket {name}, {source}, {token}: {status}")
            # A preflight is answered in every mode, to everyone.
            status, headers, body = device.request("OPTIONS", "/api/status", source=source)
            checks.expect(status == 200 and body == b"" and "content-type" not in headers,
                          f"OPTIONS in {name} from {source}: {status} {headers} {body!r}")
            check_cors(checks, f"OPTIONS in {name}", headers, json_type=False)

    # The key is kept as a salted digest, never as itself.
    with open(device.card_file(ACCESS_FILE)) as f:
        stored = json.load(f)
    checks.expect(stored.get("access_mode") == 2 and str(stored.get("access_key", "")).startswith("sha256:")
                  and "1234" not in json.dumps(stored), f"access file: {stored}")

    # The access route's refusals change nothing.
    # An argument over its limit counts as absent: eleven digits are no key.
    for query in ["mode=key&key=12", "mode=enabled&key=abcd", "mode=key", "mode=bogus", "key=123456", "",
                  "mode=key&key=12345678901", "mode=keyboard&key=1234"]:
        status, _, body = post(query)
        checks.expect((status, body) == (400, b'{"error":"Bad Request"}\n'), f"POST {query!r}: {status} {body!r}")
        checks.expect(mode() == {"mode": "key", "key_valid": True}, f"after {query!r}: {mode()}")
    status, _, _ = post("mode=enabled&key=123456")
    checks.expect(status == 200 and mode() == {"mode": "enabled", "key_valid": True}, "enabled with a new key")
    checks.expect(post("mode=key")[0] == 400, "key mode without a key")
    checks.expect(post("mode=key&key=123456")[0] == 200, "key mode with the new key")
    checks.expect(access_request(device, WIFI_PEER, "123456") == 200, "the new key opens")
    checks.expect(access_request(device, WIFI_PEER, "1234") == 403, "the old key no longer opens")

    # Through a reset.
    device.reset()
    checks.expect(mode() == {"mode": "key", "key_valid": True}, f"after a reset: {mode()}")
    checks.expect(access_request(device, WIFI_PEER, "123456") == 200, "the key after a reset")

    # A card that fails its writes: 500, and the old mode holds.
    status, _, body = device.failing_write(lambda: post("mode=disabled"))
    checks.expect((status, body) == (500, b'{"error":"Failed to save access settings"}\n'),
                  f"POST with failing card: {status} {body!r}")
    checks.expect(mode() == {"mode": "key", "key_valid": True}, f"after the failed write: {mode()}")
    checks.expect(access_request(device, WIFI_PEER, "123456") == 200, "the key after the failed write")

    # What a file holds when written by hand.
    for content, want in [('{"access_mode": 7, "access_key": "1234"}', {"mode": "disabled", "key_valid": True}),
                          ('{"access_mode": 2, "access', {"mode": "disabled", "key_valid": False}),
                          ('{"access_mode": 2, "access_key": "4321"}', {"mode": "key", "key_valid": True})]:
        with open(device.card_file(ACCESS_FILE), "w") as f:
            f.write(content)
        device.reset()
        checks.expect(mode() == want, f"file {content!r}: {mode()}")
        wifi = access_request(device, WIFI_PEER, "4321")
        checks.expect(wifi == (200 if want["mode"] == "key" else 403), f"file {content!r}, Wi-Fi: {wifi}")
    checks.expect(post("mode=disabled")[0] == 200, "back to disabled")


def section(device, name):
    status, body = device.json("/api/status/" + name)
    return body if status == 200 else {}


def coprocessor_items(device):
    return {item["key"]: item["value"] for item in device.ctl(cmd="coprocessor_info")["items"]}


def logged_queries(device, checks):
    """At debug level the query line is logged with the key and every token masked."""
    key = "98765432"
    with device.session() as cli:
        cli.send("log debug\r")
        cli.read_until(b"Press CTRL+C to stop...\r\n")
        checks.expect(device.request("POST", f"/api/access?mode=key&key={key}")[0] == 200, "key mode for the log")
        access_request(device, WIFI_PEER, key, "/api/status/ws", websocket=True)
        access_request(device, WIFI_PEER, key, f"/api/status/power?x-api-token={key}&display=0")
        checks.expect(device.request("POST", "/api/access?mode=disabled")[0] == 200, "access disabled again")
        # The last request's line marks the end of what to read.
        cli.read_until(b"Query mode=disabled", 30)
        cli.send("\x03")
        cli.read_until(PROMPT)
    logged = [line for line in device.log_text().splitlines() if "[HttpApi]" in line and "Query " in line]
    for want in ("Query mode=key&key=***", "Query x-api-token=***", "Query x-api-token=***&display=0"):
        checks.expect(any(line.endswith(want) for line in logged), f"no {want!r} among {logged[-6:]}")
    checks.expect(key not in device.log_text(), "the access key is in the log")


def status_sections(device, checks):
    # The co-processor's list comes in over the link shortly after the start.
    checks.expect(wait_for(lambda: "wifi_mac" in section(device, "device"), 30),
                  f"no co-processor keys in the status: {section(device, 'device')}")
    items = coprocessor_items(device)
    status, headers, body = device.request("GET", "/api/status")
    checks.expect(status == 200 and body.endswith(b"}\n"), f"status: {status} {body!r}")
    check_cors(checks, "status", headers)
    document = json.loads(body)
    checks.expect(list(document) == ["device", "firmware", "system", "power"], f"sections: {list(document)}")

    device_section = document["device"]
    want = {"serial_number": UID[::-1].hex(), "usb_mac": ":".join(f"{b:02x}" for b in OTP_MAC),
            "wifi_mac": items.get("sl_wifi_mac"), "ble_mac": items.get("sl_ble_mac"), "otp_valid": True,
            "otp_model": OTP_MODEL.decode(), "otp_timestamp": OTP_TIMESTAMP}
    checks.expect(device_section == want and list(device_section) == list(want), f"device: {device_section}")
    info = {}
    with device.session() as cli:
        for line in cli.run("device_info"):
            name, sep, value = line.partition(":")
            if sep:
                info[name.strip()] = value.strip()
    checks.expect(info.get("u5_hardware_uid") == want["serial_number"], f"device_info uid {info.get('u5_hardware_uid')}")

    firmware = document["firmware"]
    commit = info.get("u5_firmware_commit", "") + ("-dirty" if info.get("u5_firmware_commit_dirty") == "true" else "")
    want = {"version": info.get("u5_firmware_version"), "target": int(info.get("u5_firmware_target", "-1")),
            "branch": info.get("u5_firmware_branch"), "build_date": info.get("u5_firmware_builddate"),
            "commit_hash": commit, "nwp_version": items.get("sl_nwp_firmware")}
    checks.expect(firmware == want and list(firmware) == list(want), f"firmware: {firmware} vs {want}")

    system = document["system"]
    checks.expect(list(system) == ["api_semver", "uptime", "boot_time", "auto_update_enabled"]
                  and system["api_semver"] == "19.0.0", f"system: {system}")
    # The updater's own setting, followed when it changes through the update route.
    for enabled in (not system["auto_update_enabled"], system["auto_update_enabled"]):
        status, _, _ = device.request("POST", "/api/update/autoupdate", body=json.dumps({"is_enabled": enabled}))
        seen = device.json("/api/status/system")[1]
        checks.expect(status == 200 and isinstance(seen, dict) and seen.get("auto_update_enabled") is enabled,
                      f"auto_update_enabled after setting {enabled}: {status} {seen}")
    checks.expect(re.fullmatch(r"\d\dd \d\dh \d\dm \d\ds", system["uptime"]) is not None, f"uptime {system}")
    seconds = [int(x) for x in re.findall(r"\d+", system["uptime"])]
    checks.expect(seconds[0] == 0 and seconds[1] == 0 and seconds[2] * 60 + seconds[3] < 900, f"uptime {system}")

    # Power as the power service reports it, for a battery and USB the board sets.
    device.ctl(cmd="battery", voltage_mv=3950, current_ma=420)
    device.ctl(cmd="usb", state="plug", vbus_mv=5000)

    def power_agrees():
        status, _, body = device.request("GET", "/api/status/power")
        if status != 200 or not body.endswith(b"}\n") or body.count(b"\n") != 1:
            return False
        power = json.loads(body)
        cli = cli_values(device, "power info")
        want = {"state": cli.get("state"), "battery_charge": int(cli.get("BAT.level", "-1%")[:-1]),
                "battery_voltage": int(cli.get("BAT.voltage", "-1").split()[0]),
                "usb_voltage": int(cli.get("USB.voltage", "-1").split()[0]),
                "battery_current": int(cli.get("BAT.current", "0").split()[0])}
        power_agrees.last = (power, want)
        # The service filters the battery's voltage: it comes to the board's value by degrees.
        return power == want and list(power) == list(want) and power["usb_voltage"] > 4000 \
            and power["state"] in ("charging", "charged") and abs(power["battery_voltage"] - 3950) < 50
    checks.expect(wait_for(power_agrees, 30, 0.5), f"power: {getattr(power_agrees, 'last', None)}")


def coprocessor_keys(device, checks):
    """A list without its final item is not ready: its keys stay out, however long one asks."""
    sent = device.ctl(cmd="coprocessor_info", fault="no_last")["lists_sent"]
    device.reset()
    checks.expect(wait_for(lambda: device.ctl(cmd="coprocessor_info")["lists_sent"] > sent, 30),
                  "the co-processor did not send its list after the reset")
    for _ in range(3):
        device_section, firmware = section(device, "device"), section(device, "firmware")
        checks.expect(device_section and firmware and not {"wifi_mac", "ble_mac"} & set(device_section)
                      and "nwp_version" not in firmware,
                      f"keys of an incomplete list: {device_section} {firmware}")
        time.sleep(0.5)
    device.reset()
    checks.expect(wait_for(lambda: section(device, "device").get("ble_mac") == coprocessor_items(device).get("sl_ble_mac")
                           and section(device, "firmware").get("nwp_version")
                           == coprocessor_items(device).get("sl_nwp_firmware"), 30),
                  f"the keys after a complete list: {section(device, 'device')}")


def name(device, checks):
    status, _, body = device.request("GET", "/api/name")
    checks.expect((status, body) == (200, b'{"name":"KUVO Bar"}\n'), f"name: {status} {body!r}")
    cases = [
        (json.dumps({"name": "Desk 7"}), 200, b'{"result":"OK"}\n'),
        (json.dumps({"name": ""}), 400, b'{"error":"Name is empty"}\n'),
        (json.dumps({"name": "x" * 21}), 400, b'{"error":"Name is too long"}\n'),
        (json.dumps({"name": "tab\there"}), 400, b'{"error":"Name contains disallowed character"}\n'),
        (json.dumps({"name": "   "}), 400, b'{"error":"Name consists of only spaces"}\n'),
        ("{", 400, b'{"error":"Bad Request"}\n'),
        ("[]", 400, b'{"error":"Bad Request"}\n'),
        ('{"name":5}', 400, b'{"error":"Bad Request"}\n'),
        ("[" * 10000 + "]" * 10000, 400, b'{"error":"Bad Request"}\n'),
        ('{"name":"a\\u0000b"}', 400, b'{"error":"Bad Request"}\n'),
    ]
    for body_text, want_status, want_body in cases:
        status, headers, body = device.request("POST", "/api/name", body=body_text)
        checks.expect((status, body) == (want_status, want_body), f"POST name {body_text[:40]!r}: {status} {body!r}")
    status, _, body = device.request("GET", "/api/name")
    checks.expect(body == b'{"name":"Desk 7"}\n', f"name after the changes: {body!r}")
    status, _, body = device.failing_write(lambda: device.request("POST", "/api/name", body=json.dumps({"name": "Lost"})))
    checks.expect((status, body) == (400, b'{"error":"Failed to save name"}\n'), f"name on a failing card: {body!r}")
    checks.expect(device.request("GET", "/api/name")[2] == b'{"name":"Desk 7"}\n', "the name after a failed save")


def open_app(device, appid, name):
    before = device.log_text().count(f"Starting {name}")
    with device.session() as cli:
        cli.run(f"loader open {appid}")
    started = wait_for(lambda: device.log_text().count(f"Starting {name}") > before, 30)
    # The desktop's wipe opens the front display again after the start.
    time.sleep(1)
    return started


def oled_nibbles(device):
    return [v >> 4 for row in png_rows(device.ctl(cmd="oled")["png"]) for v in row]


def screen_nibbles(device):
    status, headers, body = device.request("GET", "/api/screen?display=1")
    if status != 200 or len(body) != 8538 or not body.endswith(b"\r\n"):
        return None
    nibbles = []
    for byte in base64.b64decode(body[:-2]):
        nibbles += [byte & 0x0F, byte >> 4]
    return nibbles


def input_keys(device, checks):
    checks.expect(open_app(device, "input_test", "Input Test"), "the loader did not start Input Test")
    with device.session() as dump:
        dump.send("input dump\r")
        dump.read_until(b"Press CTRL+C to stop")
        for key, event in [("up", "InputKeyDown"), ("kuv", "InputKeyKuvo"), ("s", "InputKeyStart"),
                           ("down", "InputKeyUp")]:
            before = screen_nibbles(device)
            status, _, body = device.request("POST", f"/api/input?key={key}")
            checks.expect((status, body) == (200, b'{"result":"OK"}\n'), f"input {key}: {status} {body!r}")
            try:
                dump.read_until(f"key: {event} type: InputTypeShort".encode(), timeout=15)
            except (TimeoutError, ConnectionError) as error:
                checks.expect(False, f"input {key}: no {event} in the dump ({error})")
            checks.expect(wait_for(lambda: screen_nibbles(device) != before, 10),
                          f"input {key}: Input Test's picture did not change")
        dump.send("\x03")
    for query in ("key=x", "key=", "key", "", "key=settingsx", "key=%75p%00"):
        status, _, body = device.request("POST", "/api/input?" + query)
        checks.expect((status, body) == (400, b'{"error":"Bad Request"}\n'), f"input {query!r}: {status} {body!r}")
    status, _, _ = device.request("POST", "/api/input/more?key=ok")
    checks.expect(status == 400, f"input on a longer path: {status}")


def screen(device, checks):
    checks.expect(open_app(device, "front_display_test", "FrontDisplayTest"), "FrontDisplayTest did not start")
    status, headers, body = device.request("GET", "/api/screen?display=0")
    checks.expect(status == 200 and len(body) == 4610 and body.endswith(b"\r\n"), f"screen 0: {status} {len(body)}")
    checks.expect(headers.get("content-type") == "image/bmp", f"screen 0: {headers}")
    check_cors(checks, "screen 0", headers, json_type=False)
    frame = base64.b64decode(body[:-2])
    width, height, channels, rows = png_pixels(FRONT_GOLDEN)
    golden = [[any(row[x * channels:(x + 1) * channels]) for x in range(width)] for row in rows]
    lit = [[any(frame[(y * 72 + x) * 3:(y * 72 + x + 1) * 3]) for x in range(72)] for y in range(16)]
    checks.expect(lit == golden, "screen 0 is not the front display test's Chess pattern")
    # Blue, green, red: the pattern is red.
    checks.expect(all(frame[i] == 0 and frame[i + 1] == 0 for i in range(0, len(frame), 3))
                  and any(frame[i + 2] for i in range(0, len(frame), 3)), "screen 0 is not red")

    def same_as_oled():
        api = screen_nibbles(device)
        return api is not None and api == oled_nibbles(device)
    checks.expect(wait_for(same_as_oled, 15, 0.2), "screen 1 differs from the OLED's picture")
    for query in ("display=2", "display=01", "display=", "", "display=%30%30"):
        status, _, body = device.request("GET", "/api/screen?" + query)
        checks.expect((status, body) == (400, b'{"error":"Wrong display"}\n'), f"screen {query!r}: {status} {body!r}")
    status, _, _ = device.request("GET", "/api/screen?display=%31")
    checks.expect(status == 200, f"screen %31: {status}")
    status, headers, _ = device.request("POST", "/api/screen?display=0")
    checks.expect(status == 405 and headers.get("allow") == "GET", f"POST screen: {status} {headers}")


def time_routes(device, checks):
    def local():
        status, _, body = device.request("GET", "/api/time")
        return json.loads(body)["timestamp"] if status == 200 and body.endswith(b"}\n") else None

    checks.expect(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00", local() or ""), f"time: {local()}")
    status, _, body = device.request("POST", "/api/time/timezone?timezone=Berlin")
    checks.expect((status, body) == (200, b'{"result":"OK"}\n'), f"set Berlin: {status} {body!r}")
    status, _, body = device.request("POST", "/api/time/timestamp?timestamp=2030-07-01T10:00:00Z")
    checks.expect((status, body) == (200, b'{"result":"OK"}\n'), f"set timestamp: {status} {body!r}")
    checks.expect(re.fullmatch(r"2030-07-01T12:00:0\d\+02:00", local() or ""), f"local time in Berlin: {local()}")
    status, _, body = device.request("POST", "/api/time/timestamp?timestamp=2030-01-15T08:30:00-05:00")
    checks.expect(status == 200 and re.fullmatch(r"2030-01-15T14:30:0\d\+01:00", local() or ""),
                  f"a timestamp with an offset: {local()}")
    status, _, body = device.request("GET", "/api/time/timezone")
    checks.expect((status, body) == (200, b'{"name":"Berlin","offset":"+01:00","abbr":"CET"}'),
                  f"Berlin's zone: {status} {body!r}")
    status, _, body = device.request("POST", "/api/time/timezone?timezone=New%20York")
    status, _, body = device.request("GET", "/api/time/timezone")
    checks.expect(body == b'{"name":"New York","offset":"-05:00","abbr":"EST"}', f"New York: {body!r}")
    for query in ("timezone=Atlantis", "timezone=berlin", "timezone=" + "x" * 48, "timezone=", ""):
        status, _, body = device.request("POST", "/api/time/timezone?" + query)
        checks.expect(status == 400, f"zone {query[:30]!r}: {status} {body!r}")
    checks.expect(device.request("GET", "/api/time/timezone")[2].startswith(b'{"name":"New York"'),
                  "the zone after refusals")
    before = device.log_text().count("Error parsing timestamp: 2030-07-01T10:00:00")
    for query in ("timestamp=2030-07-01T10:00:00", "timestamp=tomorrow", "timestamp=", "",
                  "timestamp=2030-07-01T10:00:00.000000000Z"):
        status, _, body = device.request("POST", "/api/time/timestamp?" + query)
        checks.expect((status, body) == (400, b'{"error":"Bad Request"}\n'), f"timestamp {query!r}: {status}")
    checks.expect(wait_for(lambda: device.log_text().count("Error parsing timestamp: 2030-07-01T10:00:00") > before),
                  "no log line for the timestamp without a zone")
    status, _, body = device.request("GET", "/api/time/tzlist")
    checks.expect(status == 200 and body.startswith(b'{"list":[') and body.endswith(b"]}"), f"tzlist: {body[:40]!r}")
    listed = json.loads(body)["list"]
    with device.session() as cli:
        lines = cli.run("timezone Nowhere")
    compiled = {line for line in lines[lines.index("Invalid timezone. Possible values:") + 1:] if line and ">:" not in line}
    names = [zone["name"] for zone in listed]
    checks.expect(set(names) == compiled and len(names) == len(compiled), f"tzlist: {len(names)} of {len(compiled)}")

    def offset_minutes(zone):
        sign = -1 if zone["offset"][0] == "-" else 1
        return sign * (int(zone["offset"][1:3]) * 60 + int(zone["offset"][4:6]))
    order = [(offset_minutes(z), z["name"]) for z in listed]
    checks.expect(order == sorted(order), "tzlist is not by offset, then name")


def main():
    board, firmware = sys.argv[1:3]
    checks = Checks()
    device = WebDevice(board, firmware)
    provision(device)
    with device:
        # The co-processor's keys reset the device twice: last, so that nothing else meets a start.
        for part in (routing, access, logged_queries, status_sections, name, time_routes, input_keys, screen, coprocessor_keys):
            try:
                part(device, checks)
            except Exception as error:  # one part's surprise must not hide the others' results
                checks.expect(False, f"{part.__name__}: {type(error).__name__}: {error}")
        checks.expect("[CRASH]" not in device.log_text(), "the firmware crashed")
    return checks.report("web_api_on_board", device)


if __name__ == "__main__":
    sys.exit(main())
