#!/usr/bin/env python3
"""The wifi, ble and account modules of the HTTP API on a running device (board and firmware), with
http.client and raw sockets:

- wifi, against the co-processor model's access points: scan order and count, each refusal of a
  connect body and each error of the radio, a DHCP join and the status with every connected field,
  a static join, disconnect (which forgets the saved network);
- ble, with the model's central: enable, "enabled" while advertising, "connected" with the
  central's address, pairings removed, disable;
- account, against a mosquitto on loopback whose cloud stand-in answers the PIN request or stays
  silent: status, info, profiles, linking (a PIN, a silent cloud's timeout, a client that leaves
  first), linked and unlinked.

Usage: web_radio_account_on_board.py <korvane-board> <korvane>   (Debian's python3: paho-mqtt)
"""
import json
import os
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "mqtt", "tests"))
from web_device import Checks, Raw, WebDevice, wait_ended, wait_for  # noqa: E402
from mqtt_broker import Cloud, loopback_broker  # noqa: E402

OK = b'{"result":"OK"}\n'
CENTRAL = "C0:FF:EE:12:34:56"
WIFI_SETTINGS = "apps_data/wifi/settings.json"


def error(text):
    return json.dumps({"error": text}, separators=(",", ":")).encode() + b"\n"


def post_json(device, path, document):
    body = document if isinstance(document, str) else json.dumps(document)
    return device.request("POST", path, body=body, headers={"Content-Type": "application/json"}, timeout=90)


def network(ssid, security="wpa2", passphrase="secret123", rssi=-40, channel=6, bssid=None):
    item = {"ssid": ssid, "security": security, "rssi": rssi, "channel": channel}
    if security != "open":
        item["passphrase"] = passphrase
    if bssid:
        item["bssid"] = bssid
    return item


def connect_body(ssid="Home", password="secret123", security="WPA2", **ip_config):
    return {"ssid": ssid, "password": password, "security": security, "ip_config": ip_config or {"ip_method": "dhcp"}}


def run_wifi(device, checks):
    checks.expect(wait_for(lambda: device.json("/api/wifi/status")[1] == {"state": "disconnected"}, 60),
                  f"disconnected at start: {device.json('/api/wifi/status')}")

    # 24 access points: the reply keeps the radio's order and stops at 20.
    aps = [network(f"Net{i:02d}", rssi=-30 - i) for i in range(22)]
    aps[3] = network("Net03", security="unsupported")
    aps += [network("Home", bssid="02:11:22:33:44:55", channel=11, rssi=-48), network("Cafe", security="open")]
    device.ctl(cmd="wifi_networks", networks=aps)
    status, scan = device.json("/api/wifi/networks")
    checks.expect(status == 200 and scan["count"] == 20 and len(scan["networks"]) == 20, f"scan of 24: {scan}")
    if status == 200:
        checks.expect([n["ssid"] for n in scan["networks"]] == [a["ssid"] for a in aps[:20]], "scan order")
        checks.expect(scan["networks"][0] == {"ssid": "Net00", "security": "WPA2", "rssi": 30}, f"{scan['networks'][0]}")
        checks.expect(scan["networks"][3]["security"] == "Unsupported", f"{scan['networks'][3]}")

    # Refusals of the body and errors of the radio, each with its text; none joins anything.
    static_v6 = {"ip_method": "static", "ip_type": "ipv6", "address": "fe80::1", "mask": "255.255.255.0",
                 "gateway": "10.0.3.1"}
    rows = [
        ("not JSON", "ssid=Home", 400, "Bad Request"),
        ("no ssid", {"password": "x", "security": "WPA2", "ip_config": {"ip_method": "dhcp"}}, 400,
         "Key ssid is missing"),
        ("empty ssid", connect_body(ssid=""), 400, "ssid must not be empty"),
        ("33-character ssid", connect_body(ssid="s" * 33), 400, "Bad Request"),
        ("64-character password", connect_body(password="p" * 64), 400, "Bad Request"),
        ("Unsupported", connect_body(security="Unsupported"), 400, "Unsupported is not valid security mode"),
        ("no ip_config", {"ssid": "Home", "password": "x", "security": "WPA2"}, 400, "ip_config is missing"),
        ("bad ip_method", connect_body(ip_method="auto"), 400, "auto is not valid ip_method"),
        ("static without type", connect_body(ip_method="static", address="10.0.3.20"), 400, "Key ip_type is missing"),
        ("static IPv6", connect_body(**static_v6), 400, "Address fe80::1 is not IPv4"),
        ("static bad address", connect_body(**dict(static_v6, address="10.0.3.300")), 400,
         "Unable to parse 10.0.3.300 as a valid ip"),
        ("unknown network", connect_body(ssid="Elsewhere"), 400, "Access point not found"),
        ("wrong passphrase", connect_body(password="wrong-one"), 400, "Authentication failed"),
        ("wrong security", connect_body(security="WPA3"), 400, "Authentication failed"),
    ]
    for name, body, want_status, text in rows:
        status, _, reply = post_json(device, "/api/wifi/connect", body)
        checks.expect((status, reply) == (want_status, error(text)), f"connect {name}: {status} {reply!r}")
    # Each status the radio can answer a connect with, and one it has no name for.
    radio = [(1, 500, "Generic error"), (2, 400, "Command timed out"), (3, 400, "Already connected"),
             (4, 400, "Already disconnected"), (5, 400, "Scan not possible when connected"),
             (6, 400, "Access point not found"), (7, 400, "Authentication failed"), (8, 400, "DHCP error"),
             (12, 500, "Generic error")]
    for code, want_status, text in radio:
        device.ctl(cmd="wifi_fault", status=code)
        status, _, reply = post_json(device, "/api/wifi/connect", connect_body())
        checks.expect((status, reply) == (want_status, error(text)), f"radio status {code}: {status} {reply!r}")
    checks.expect(wait_for(lambda: "Unknown wifi status: 12, return generic error" in device.log_text(), 10),
                  "the unknown status logged")
    checks.expect(device.json("/api/wifi/status")[1] == {"state": "disconnected"}, "still disconnected")
    status, _, reply = device.request("POST", "/api/wifi/disconnect")
    checks.expect((status, reply) == (400, error("Already disconnected")), f"disconnect when not: {status} {reply!r}")

    # A join with DHCP alone: the model's lease, and while joined neither a scan nor another join.
    status, _, reply = post_json(device, "/api/wifi/connect", connect_body())
    checks.expect((status, reply) == (200, OK), f"dhcp connect: {status} {reply!r}")
    status, _, reply = device.request("GET", "/api/wifi/networks")
    checks.expect((status, reply) == (400, error("Scan not possible when connected")), f"scan joined: {reply!r}")
    status, _, reply = post_json(device, "/api/wifi/connect", connect_body())
    checks.expect((status, reply) == (400, error("Already connected")), f"second connect: {reply!r}")
    checks.expect(os.path.exists(device.card_file(WIFI_SETTINGS)), "the network saved")
    # The radio reports the access point it joined as the association completes: real figures at once.
    wanted = {"state": "connected", "ssid": "Home", "security": "WPA2", "bssid": "02:11:22:33:44:55", "channel": 11,
              "rssi": -48, "ip_config": {"ip_method": "dhcp", "ip_type": "ipv4", "address": "10.0.3.15"}}
    checks.expect(wait_for(lambda: device.json("/api/wifi/status")[1] == wanted, 15),
                  f"connected status after the join: {device.json('/api/wifi/status')}")

    # Lost and back again: the same figures with the connection.
    device.ctl(cmd="wifi_event", event="lost")
    checks.expect(wait_for(lambda: device.json("/api/wifi/status")[1] == {"state": "reconnecting"}, 15),
                  f"reconnecting: {device.json('/api/wifi/status')}")
    device.ctl(cmd="wifi_event", event="back")
    checks.expect(wait_for(lambda: device.json("/api/wifi/status")[1] == wanted, 40),
                  f"connected status: {device.json('/api/wifi/status')}")

    # Disconnect, then forget: the saved network goes back to the defaults.
    status, _, reply = device.request("POST", "/api/wifi/disconnect", timeout=60)
    checks.expect((status, reply) == (200, OK), f"disconnect: {status} {reply!r}")
    with open(device.card_file(WIFI_SETTINGS)) as f:
        saved = json.load(f)["values"]
    checks.expect(saved["credentials"]["ssid"] == "", f"forgotten: {saved}")

    # A static join keeps its address; the open network needs no passphrase.
    fixed = {"ip_method": "static", "ip_type": "ipv4", "address": "10.0.3.20", "mask": "255.255.255.0",
             "gateway": "10.0.3.1"}
    status, _, reply = post_json(device, "/api/wifi/connect", connect_body(ssid="Cafe", password="", security="Open",
                                                                           **fixed))
    checks.expect((status, reply) == (200, OK), f"static connect: {status} {reply!r}")
    _, current = device.json("/api/wifi/status")
    checks.expect(current.get("ssid") == "Cafe" and current.get("security") == "Open"
                  and current.get("ip_config") == {"ip_method": "static", "ip_type": "ipv4", "address": "10.0.3.20"},
                  f"static status: {current}")
    status, headers, _ = device.request("GET", "/api/wifi/connect")
    checks.expect(status == 405 and headers.get("allow") == "POST", f"GET connect: {status} {headers}")


def run_ble(device, checks):
    def state():
        return device.json("/api/ble/status")

    checks.expect(wait_for(lambda: state() == (200, {"status": "disabled"}), 60), f"disabled at start: {state()}")
    status, _, reply = device.request("POST", "/api/ble/enable")
    checks.expect((status, reply) == (200, OK), f"enable: {status} {reply!r}")
    checks.expect(wait_for(lambda: state() == (200, {"status": "enabled"}), 15), f"advertising: {state()}")
    device.ctl(cmd="ble_central", action="connect", address=CENTRAL)
    checks.expect(wait_for(lambda: state() == (200, {"status": "connected", "address": CENTRAL}), 15),
                  f"connected: {state()}")
    checks.expect(CENTRAL in device.ctl(cmd="ble_status")["bonds"], "the central bonded")
    device.ctl(cmd="ble_central", action="disconnect")
    checks.expect(wait_for(lambda: state()[1].get("status") in ("enabled", "connectable"), 15), f"left: {state()}")
    status, _, reply = device.request("DELETE", "/api/ble/pairing")
    checks.expect((status, reply) == (200, OK), f"pairing removed: {status} {reply!r}")
    checks.expect(device.ctl(cmd="ble_status")["bonds"] == [], "no bonds left")
    status, _, reply = device.request("POST", "/api/ble/disable")
    checks.expect((status, reply) == (200, OK), f"disable: {status} {reply!r}")
    checks.expect(state() == (200, {"status": "disabled"}), f"disabled: {state()}")
    status, headers, _ = device.request("POST", "/api/ble/pairing")
    checks.expect(status == 405 and headers.get("allow") == "DELETE", f"POST pairing: {status} {headers}")


def link_request(device):
    raw = Raw(device.connect())
    raw.send("POST /api/account/link HTTP/1.1\r\nHost: device\r\nContent-Length: 0\r\n\r\n")
    return raw


def run_account(device, checks, broker, cloud, serial):
    up = f"devices/{serial}/up/v1/"
    down = f"devices/{serial}/down/v1/"

    def account(path):
        return device.json("/api/account/" + path)

    # Profiles while the link is down: a prefix selects, nothing empty or incomplete is taken.
    checks.expect(account("status") == (200, {"status": "disconnected"}), f"status: {account('status')}")
    status, _, reply = device.request("POST", "/api/account/link")
    checks.expect((status, reply) == (400, error("Not connected")), f"link while disconnected: {reply!r}")
    for query, wanted in (("p", "prod"), ("lo", "local"), ("dev", "dev")):
        status, _, reply = device.request("POST", "/api/account/profile?profile=" + query)
        checks.expect((status, reply) == (200, OK), f"profile={query}: {status} {reply!r}")
        checks.expect(account("profile") == (200, {"profile": wanted}), f"profile={query}: {account('profile')}")
    # A URL of another scheme is refused by the client's settings, and the answer says so.
    for query in ("custom", "c", "", "custom&custom_url=", "x", "prods", "custom&custom_url=" + "u" * 64,
                  "custom&custom_url=http://127.0.0.1:1"):
        status, _, reply = device.request("POST", "/api/account/profile?profile=" + query)
        checks.expect((status, reply) == (400, error("Bad Request")), f"profile={query}: {status} {reply!r}")
    checks.expect(account("profile") == (200, {"profile": "dev"}), f"unchanged: {account('profile')}")
    url = f"mqtt://127.0.0.1:{broker.ports['plain']}"
    status, _, reply = device.request("POST", "/api/account/profile?profile=cu&custom_url=" + url)
    checks.expect((status, reply) == (200, OK), f"custom: {status} {reply!r}")
    checks.expect(account("profile") == (200, {"profile": "custom", "custom_url": url}), f"{account('profile')}")
    checks.expect(wait_for(lambda: account("status") == (200, {"status": "connected"}), 60),
                  f"connected to the custom broker: {account('status')}")
    checks.expect(account("info") == (200, {"linked": False}), f"info unlinked: {account('info')}")

    # A silent cloud: the request ends after 3 s with the timeout.
    started = time.monotonic()
    status, _, reply = device.request("POST", "/api/account/link")
    elapsed = time.monotonic() - started
    checks.expect((status, reply) == (500, error("PIN request timeout")) and 2.8 <= elapsed <= 10,
                  f"silent cloud: {status} {reply!r} after {elapsed:.1f} s")

    # The stand-in answers: the PIN (four characters) and the low 32 bits of its expiry.
    asked = len(cloud.received(up + "link/request"))
    raw = link_request(device)
    checks.expect(wait_for(lambda: len(cloud.received(up + "link/request")) > asked, 10), "the PIN asked for")
    cloud.publish(down + "link/otp", json.dumps({"code": "4321", "expires_at": 2 ** 32 + 1893456000}))
    answer = raw.response(10)
    checks.expect(answer is not None and (answer[0], answer[2]) == (200, b'{"code":"4321","expires_at":1893456000}\n'),
                  f"PIN: {answer}")
    checks.expect(wait_ended(raw.sock, 10) is not None, "closed after the PIN")
    raw.close()

    # A client that leaves first: nothing is answered to anyone and the server goes on.
    asked = len(cloud.received(up + "link/request"))
    raw = link_request(device)
    checks.expect(wait_for(lambda: len(cloud.received(up + "link/request")) > asked, 10), "asked again")
    raw.close()
    time.sleep(0.3)
    cloud.publish(down + "link/otp", json.dumps({"code": "9999", "expires_at": 1}))
    raw = link_request(device)
    raw.close()
    time.sleep(3.5)
    checks.expect(device.request("GET", "/api/version")[0] == 200, "served after clients left")

    # Linked: the account's texts (escaped), and no second link; DELETE unlinks.
    cloud.publish(down + "link/token", json.dumps({"session_id": "sess-7", "token": "tok-7", "email": 'a"b@c.d',
                                                   "user_id": "u7"}))
    linked = {"linked": True, "id": "sess-7", "email": 'a"b@c.d', "user_id": "u7"}
    checks.expect(wait_for(lambda: account("info") == (200, linked), 20), f"info linked: {account('info')}")
    checks.expect(wait_for(lambda: account("status") == (200, {"status": "connected"}), 30), "connected linked")
    status, _, reply = device.request("POST", "/api/account/link")
    checks.expect((status, reply) == (400, error("Already linked")), f"link when linked: {status} {reply!r}")
    status, headers, _ = device.request("GET", "/api/account")
    checks.expect(status == 405 and headers.get("allow") == "DELETE", f"GET account: {status} {headers}")
    status, _, reply = device.request("DELETE", "/api/account")
    checks.expect((status, reply) == (200, OK), f"unlink: {status} {reply!r}")
    checks.expect(wait_for(lambda: account("info") == (200, {"linked": False}), 20), f"unlinked: {account('info')}")


def main(board, firmware):
    checks = Checks()
    cloud = None
    with loopback_broker("web_radio_account_") as broker:
        try:
            with WebDevice(board, firmware) as device:
                serial = device.json("/api/status/device")[1]["serial_number"]
                cloud = Cloud(broker.ports["cloud"], [f"devices/{serial}/up/v1/#"])
                try:
                    run_wifi(device, checks)
                    run_ble(device, checks)
                    run_account(device, checks, broker, cloud, serial)
                except (OSError, RuntimeError, KeyError, ValueError) as e:
                    # Reported with the device's log rather than a bare trace.
                    checks.expect(False, f"stopped: {e!r}")
            checks.expect("Sanitizer" not in device.log_text(), "no sanitizer report")
            return checks.report("web_radio_account_on_board", device)
        finally:
            if cloud is not None:
                cloud.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
