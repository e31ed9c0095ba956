#!/usr/bin/env python3
"""Flat mode, joined to the co-processor model's access point (10.0.3.15/24): the model's network
exists only inside the board, and the host would route a packet for it out of its own default
route. A download from 10.0.3.50 (the path of the update check and the "fetch" command), a
broker there (a custom MQTT profile) and the HTTPS test pointed there fail at once with a clear
error; a download from a server elsewhere, here one on loopback standing for the user's own,
still works.

Usage: model_network_flat_on_board.py <korvane-board> <korvane>
"""
import http.client
import http.server
import json
import os
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "applications",
                                "services", "cli", "tests"))
from device_session import Checks, Device, free_port, wait_for  # noqa: E402

REFUSED = "Server on the board's simulated network, reachable in lab mode only"
BROKER_REFUSED = "Connect failed: broker on the board's simulated network, reachable in lab mode only"
HTTPS_REFUSED = "Error occurred: server on the board's simulated network, reachable in lab mode only"


class Hello(http.server.BaseHTTPRequestHandler):
    def do_GET(self):  # noqa: N802 (the library's name)
        body = b"hello from the user's own server\n"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def join(device):
    """Joins "Home" over the HTTP API; true once the device holds the model's lease."""
    device.control({"cmd": "wifi_networks", "networks": [{"ssid": "Home", "passphrase": "secret123",
                                                          "security": "wpa2"}]})
    body = json.dumps({"ssid": "Home", "password": "secret123", "security": "WPA2", "ip_config": {"ip_method": "dhcp"}})
    conn = http.client.HTTPConnection("127.0.0.1", int(device.env["KORVANE_HTTP_PORT"]), timeout=90)
    try:
        conn.request("POST", "/api/wifi/connect", body=body, headers={"Content-Type": "application/json"})
        return conn.getresponse().status == 200
    finally:
        conn.close()


def main(board, firmware):
    checks = Checks()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", free_port()), Hello)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        with Device(board, firmware, env={"KORVANE_HTTPS_TEST_URL": "https://10.0.3.50/"}) as device:
            with device.session() as cli:
                device.wait_desktop_settled()
                checks.expect(join(device), "the device did not join \"Home\"")
                lines = cli.run("fetch http://10.0.3.50:5000/update.json", timeout=60)
                checks.lines("a download from the model's network", lines, [REFUSED + "$"], ["Downloaded:"])
                checks.expect(REFUSED in device.log_text(), "the refusal is not in the log")
                lines = cli.run(f"fetch http://127.0.0.1:{server.server_address[1]}/hello.txt", timeout=60)
                checks.lines("a download from another server", lines, [r"hello from the user's own server"],
                             ["Error"])
                port = int(device.env["KORVANE_HTTP_PORT"])
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
                conn.request("POST", "/api/account/profile?profile=custom&custom_url=mqtt://10.0.3.50:1883")
                checks.expect(conn.getresponse().status == 200, "the custom profile was not taken")
                conn.close()
                checks.expect(wait_for(lambda: BROKER_REFUSED in device.log_text(), 30),
                              f"no \"{BROKER_REFUSED}\" line")
                cli.run("loader open https_test")
                checks.expect(wait_for(lambda: HTTPS_REFUSED in device.log_text(), 30), f"no \"{HTTPS_REFUSED}\" line")
            status = checks.report("model_network_flat_on_board", device)
    finally:
        server.shutdown()
    return status


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
