#!/usr/bin/env python3
""""WiFi Adaptive Test" in lab mode (as root): the device at 10.0.3.23 on the access point's
network, a receiver at 10.0.3.50 port 5000 in the access point's namespace. The application sends
977-byte datagrams whose byte i holds i mod 255 until a short Back ends its worker.

Usage: wifi_adaptive_test_lab.py <korvane-board> <korvane>

The application sends as fast as the data path takes its datagrams: through the Wi-Fi interface
"WL", the link's data channel and the co-processor model into the access point's namespace, where
the receiver counts them for WINDOW_S seconds; the model counts the frames it carried.

The receiver, run inside the access point's namespace by the test itself:
    wifi_adaptive_test_lab.py --receive ADDRESS PORT   counts for WINDOW_S s after the first datagram
                                                       (20 s for it at most); one JSON line
"""
import json
import os
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "board", "lab"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "services", "cli", "tests"))
from device_session import Checks  # noqa: E402
from lab_session import LabDevice, require_lab  # noqa: E402

DEVICE = "10.0.3.23"
TARGET = "10.0.3.50"
PORT = 5000
WINDOW_S = 3
RECEIVE_MAX = 1000000  # far above what the link carries in the window: a bound, never reached
# The slowest the application may send and still be sending "as fast as possible" over this link,
# even on a loaded machine: a sender that waits between datagrams stays far below it.
MIN_RATE = 100
EXPECTED = bytes(i % 255 for i in range(977))
WIFI_SETTINGS = ('{"version":1,"values":{"credentials":{"ssid":"Home","passphrase":"secret123","security":"wpa2"},'
                 '"ip_config":{"management":"static","ipv4":{"address":"%s","mask":"255.255.255.0",'
                 '"gateway":"10.0.3.1"}}}}' % DEVICE)
SETTLED = r"\[Loader\].*(Starting (?!Power On\b|autorun)|Status \[\d+\]: Application )"


def receive(address, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, int(port)))
    s.settimeout(1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
    count = wrong = 0
    senders = set()
    first = None
    deadline = time.monotonic() + 20
    while count < RECEIVE_MAX and time.monotonic() < deadline:
        try:
            data, sender = s.recvfrom(4096)
        except socket.timeout:
            continue
        if first is None:
            first = time.monotonic()
            deadline = first + WINDOW_S
        count += 1
        wrong += data != EXPECTED
        senders.add(sender[0])
    seconds = time.monotonic() - first if first is not None else 0
    print(json.dumps({"count": count, "wrong": wrong, "senders": sorted(senders), "seconds": round(seconds, 2),
                      "rate": round(count / seconds) if seconds else 0}), flush=True)
    return 0


def main(board, firmware):
    require_lab("wifi_adaptive_test_lab", ())
    checks = Checks()
    with LabDevice(board, firmware, {"apps_data/wifi/settings.json": WIFI_SETTINGS}) as lab:
        lab.ctl({"cmd": "wifi_networks", "ssid": "Home", "passphrase": "secret123", "security": "wpa2"})
        offset = lab.log_size()
        lab.reset()
        checks.expect(lab.wait_log(r"IPv4 address:\s+" + DEVICE.replace(".", r"\."), offset, 60) is not None,
                      f"the device did not connect at {DEVICE}")
        checks.expect(lab.wait_log(SETTLED, offset, 60) is not None, "the desktop did not settle")
        lab.lan("ip", "addr", "add", f"{TARGET}/24", "dev", "ap0", check=True)
        receiver = lab.spawn("lan", sys.executable, os.path.abspath(__file__), "--receive", TARGET, str(PORT),
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        offset = lab.log_size()
        model_before = lab.ctl({"cmd": "wifi_status"})
        lab.cli("loader open wifi_adaptive_test")
        checks.expect(lab.wait_log(r"Worker started", offset, 30) is not None, "no \"Worker started\"")
        out, _ = receiver.communicate(timeout=40)
        result = json.loads(out.decode().strip().splitlines()[-1] or "{}")
        # Bounded in time: the run ends with a short Back right after the window.
        lab.ctl({"cmd": "key", "key": "back", "action": "click", "hold_ms": 0})
        checks.expect(lab.wait_log(r"Worker stopped", offset, 20) is not None, "a short Back did not stop the worker")
        model_after = lab.ctl({"cmd": "wifi_status"})
        checks.expect(result.get("count", 0) > 0 and result.get("wrong") == 0, f"the receiver got {result}")
        checks.expect(result.get("rate", 0) >= MIN_RATE, f"{result.get('rate')} datagrams/s, not as fast as possible")
        checks.expect(result.get("senders") == [DEVICE], f"datagrams came from {result.get('senders')}")
        carried = model_after.get("frames_from_firmware", 0) - model_before.get("frames_from_firmware", 0)
        checks.expect(carried >= result.get("count", 0), f"the model carried {carried} frames, the receiver got more")
        checks.expect(lab.wait_log(r"UDP tx error", offset, 1) is None, "a send failed")
        print(f"receiver in the access point's namespace: {result}; the model carried {carried} frames from the firmware")
        status = checks.report("wifi_adaptive_test_lab")
        if status:
            print("--- board and firmware\n" + "".join(lab.log_text().splitlines(keepends=True)[-60:]))
    return status


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--receive":
        sys.exit(receive(sys.argv[2], sys.argv[3]))
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
