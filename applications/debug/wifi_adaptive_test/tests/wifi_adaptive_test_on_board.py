#!/usr/bin/env python3
""""WiFi Adaptive Test" on a running device in flat mode. Without a Wi-Fi connection it asks for one
and sends nothing. Joined to the co-processor model's access point (10.0.3.15), it must not send
either: flat mode has no path from the Wi-Fi interface to anything behind the access point, and an
ordinary socket toward 10.0.3.50 would leave through the host's own network card. It says that it
needs lab mode; neither the host's interfaces nor the model see its traffic. A short Back leaves it
each time.

Usage: wifi_adaptive_test_on_board.py <korvane-board> <korvane>
"""
import http.client
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from app_board import AppBoard, Checks, wait_for  # noqa: E402

# The datagrams the test would send in this window, were it sending: hundreds of thousands.
WATCH_S = 3
# What the host's own traffic may add meanwhile on a machine that is not behind the test guard.
HOST_NOISE = 20000


def host_tx_packets():
    """Packets sent so far by each interface of this process's network namespace but loopback (the
    host's own, or none behind the test guard, where only loopback exists)."""
    counts = {}
    with open("/proc/net/dev") as f:
        for line in f.readlines()[2:]:
            name, fields = line.split(":", 1)
            if name.strip() != "lo":
                counts[name.strip()] = int(fields.split()[9])
    return counts


def join(app):
    """Joins "Home" over the HTTP API; true once the device holds the model's lease."""
    app.control(cmd="wifi_networks", networks=[{"ssid": "Home", "passphrase": "secret123", "security": "wpa2"}])
    body = json.dumps({"ssid": "Home", "password": "secret123", "security": "WPA2", "ip_config": {"ip_method": "dhcp"}})
    conn = http.client.HTTPConnection("127.0.0.1", int(app.device.env["KORVANE_HTTP_PORT"]), timeout=90)
    try:
        conn.request("POST", "/api/wifi/connect", body=body, headers={"Content-Type": "application/json"})
        return conn.getresponse().status == 200
    finally:
        conn.close()


def main():
    board, firmware = sys.argv[1:3]
    checks = Checks()
    with AppBoard(board, firmware) as app:
        blank = app.oled_main()
        checks.expect(app.open("wifi_adaptive_test", "WiFi Adaptive Test"), "the loader did not start it")
        checks.expect(wait_for(lambda: app.oled_main() != blank, 10), "the back display did not change")
        asking = app.oled_main()
        stopped = app.stopped_count()
        app.click("back")
        checks.expect(wait_for(lambda: app.stopped_count() > stopped, 10), "a short Back did not leave")
        checks.expect("Worker started" not in app.log_text(), "a worker started without a connection")

        # Joined: the model's lease, then the application once more, watched for a while.
        checks.expect(join(app), "the device did not join \"Home\"")
        checks.expect(wait_for(lambda: "IPv4 address:\t10.0.3.15" in app.log_text(), 30), "no lease 10.0.3.15")
        model_before = app.control(cmd="wifi_status")
        host_before = host_tx_packets()
        checks.expect(app.open("wifi_adaptive_test", "WiFi Adaptive Test"), "the loader did not start it again")
        checks.expect(wait_for(lambda: "Not sending to 10.0.3.50" in app.log_text(), 10),
                      "no \"Not sending to 10.0.3.50\" line")
        time.sleep(WATCH_S)
        shown = app.oled_main()
        model_after = app.control(cmd="wifi_status")
        host_after = host_tx_packets()
        checks.expect(shown not in (blank, asking), "the screen shows neither the need for lab mode nor anything else")
        checks.expect("Worker started" not in app.log_text(), "a worker started in flat mode")
        sent = {name: host_after.get(name, 0) - count for name, count in host_before.items()}
        checks.expect(all(n < HOST_NOISE for n in sent.values()), f"host interfaces sent {sent} packets meanwhile")
        frames = model_after.get("frames_from_firmware", 0) - model_before.get("frames_from_firmware", 0)
        checks.expect(model_after.get("state") == "associated" and frames <= 2,
                      f"the model, still associated, got {frames} frames ({model_after.get('state')})")
        stopped = app.stopped_count()
        app.click("back")
        checks.expect(wait_for(lambda: app.stopped_count() > stopped, 10), "a short Back did not leave it again")
        print(f"flat mode, joined: host interfaces sent {sent or 'nothing (loopback only)'} in {WATCH_S} s; "
              f"the model got {frames} frames from the firmware")
    return checks.report("WiFi Adaptive Test on the board", app.device)


if __name__ == "__main__":
    sys.exit(main())
