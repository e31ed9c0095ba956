#!/usr/bin/env python3
"""A broker that sends what no broker may, on the running device (board and firmware), over the
custom profile's plain scheme with the device unlinked:

- at each connection in turn, a PUBLISH whose properties hold an identifier MQTT 5 does not define
  (0x7f, 0x00) or a property length running past the packet, and a PUBACK to the device's online
  message carrying such a property: the device refuses each, closes, comes back after its back-off
  and never halts; its timer and web server answer all along;
- a PUBLISH announcing 200 MiB, sent whole: refused from its header, the firmware's peak resident
  memory within 16 MB of what it was, and the device's CONNECT declared its maximum packet size.

Usage: mqtt_hostile_on_board.py <korvane-board> <korvane>
"""
import json
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "tests"))
from device_session import Checks, Device  # noqa: E402
from mqtt_broker import HostileBroker, mqtt_packet, mqtt_string, mqtt_varint, wait_for  # noqa: E402
from mqtt_remote_on_board import WIFI, WIFI_SETTINGS, write  # noqa: E402

SETTINGS = "ext/apps_data/mqtt/settings.json"
TOPIC = mqtt_string("devices/0/down/v1/link/otp")
# What the device declares, and the most it holds of one packet.
PACKET_MAX = 256 * 1024 + 4096


def publish(properties):
    def attack(device, read):
        # Only after the device's first packet, which it sends once it has taken the CONNACK: a
        # PUBLISH in the CONNACK's segment would end a connection the device never saw made, and
        # its back-off would rightly grow instead of starting again.
        if read(device) is None:
            return
        device.sendall(mqtt_packet(0x30, TOPIC + properties + b"x"))
    return attack


def puback(properties):
    """The PUBACK of the device's online message (QoS 1), carrying `properties`."""
    def attack(device, read):
        while True:
            packet = read(device)
            if packet is None:
                return
            first, body = packet
            if first >> 4 == 3 and (first >> 1) & 3 == 1:
                topic_end = 2 + int.from_bytes(body[:2], "big")
                device.sendall(mqtt_packet(0x40, body[topic_end:topic_end + 2] + b"\x00" + properties))
                return
    return attack


ATTACKS = [
    ("PUBLISH with property 0x7f", publish(b"\x01\x7f"), "PUBLISH", "undefined property"),
    ("PUBLISH with property 0x00", publish(b"\x01\x00"), "PUBLISH", "undefined property"),
    # The library would take the payload format byte, then read 0x7f as the next property.
    ("PUBLISH whose property length runs past it", publish(b"\x32\x01\x00\x7f"), "PUBLISH", "property length past the packet"),
    ("PUBACK with property 0x7f", puback(b"\x02\x7f\x00"), "PUBACK", "undefined property"),
    ("PUBACK with property 0x00", puback(b"\x01\x00"), "PUBACK", "undefined property"),
]


def huge(device, read):
    """A PUBLISH of 200 MiB, announced and then sent in 1 MiB pieces until the device closes."""
    size = 200 * 1024 * 1024
    device.sendall(b"\x30" + mqtt_varint(len(TOPIC) + 1 + size) + TOPIC + b"\x00")
    piece = b"\x00" * (1 << 20)
    for _ in range(200):
        device.sendall(piece)


def firmware_status(device, key):
    """A figure of /proc/<firmware>/status in KiB, or None."""
    pid = device.firmware_pid()
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return None


def answers(device, path):
    import http.client
    conn = http.client.HTTPConnection("127.0.0.1", int(device.env["KORVANE_HTTP_PORT"]), timeout=10)
    try:
        conn.request("GET", path)
        return conn.getresponse().status
    except OSError:
        return None
    finally:
        conn.close()


def connect_properties(body):
    """The property bytes of a CONNECT's variable header."""
    index = 2 + int.from_bytes(body[:2], "big") + 1 + 1 + 2  # protocol name, level, flags, keep-alive
    length, shift = 0, 0
    while True:
        byte = body[index]
        index += 1
        length |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return body[index:index + length]


def main(board, firmware):
    checks = Checks()
    broker = HostileBroker()
    try:
        with Device(board, firmware) as device:
            write(device.card(WIFI_SETTINGS), WIFI)
            write(device.card(SETTINGS), json.dumps(
                {"version": 1, "values": {"profile": "custom", "custom_url": f"mqtt://127.0.0.1:{broker.port}"}}))
            with device.session() as cli:
                device.control({"cmd": "wifi_networks", "ssid": "Home", "passphrase": "secret123", "security": "wpa2"})
                cli.send(b"power reboot u5\r")
            checks.expect(wait_for(lambda: broker.times(), 60), "the device connects")
            pid_marker = firmware_status(device, "Pid")

            # Every kind of bad packet twice, each at its own connection.
            offset = len(device.log_text())
            broker.attacks = [attack for _, attack, _, _ in ATTACKS]
            start = len(broker.times())
            wanted = start + 2 * len(ATTACKS) + 1
            reconnected = wait_for(lambda: len(broker.times()) >= wanted, 120, 0.2)
            checks.expect(reconnected, f"a connection after each bad packet ({len(broker.times()) - start} of {wanted - start})")
            log = device.log_text()[offset:]
            for name, _, packet, why in ATTACKS:
                checks.expect(re.search(f"Refusing a {packet} of \\d+ bytes: {why}", log), f"{name}: refused ({why})")
            times = [t for t, _ in broker.times()[start:wanted]]
            gaps = [b - a for a, b in zip(times, times[1:])]
            # Each CONNACK succeeded, so each close is followed by the first step of the back-off.
            checks.expect(gaps and all(1.7 <= g <= 15 for g in gaps), f"reconnects after the back-off: {[round(g, 1) for g in gaps]}")
            checks.expect(answers(device, "/api/version") == 200, "the web server answers")
            checks.expect(answers(device, "/api/kuvo/snapshot") == 200, "the timer answers")

            # 200 MiB announced: refused from its header; the peak stays where it was.
            peak = firmware_status(device, "VmHWM")
            offset = len(device.log_text())
            start = len(broker.times())
            broker.attacks = [huge]
            checks.expect(wait_for(lambda: re.search(r"Refusing a PUBLISH of 209715\d\d\d bytes: too large",
                                                     device.log_text()[offset:]), 60),
                          "the 200 MiB PUBLISH refused from its header")
            checks.expect(wait_for(lambda: len(broker.times()) >= start + 2, 30), "a reconnect after it")
            broker.attacks = []
            after = firmware_status(device, "VmHWM")
            checks.expect(peak is not None and after is not None and after - peak <= 16 * 1024,
                          f"peak resident memory {peak} KiB -> {after} KiB")
            print(f"peak resident memory around the 200 MiB PUBLISH: {peak} KiB -> {after} KiB")
            with broker.lock:
                connects = list(broker.connects)
            checks.expect(connects and all(b"\x27" + PACKET_MAX.to_bytes(4, "big") in connect_properties(c) for c in connects),
                          "every CONNECT declares the maximum packet size")

            log = device.log_text()
            checks.expect("[CRASH]" not in log and "System halted" not in log, "the firmware never halted")
            checks.expect(firmware_status(device, "Pid") == pid_marker, "the same firmware process all along")
            checks.expect(answers(device, "/api/version") == 200, "the web server answers at the end")
            return checks.report("mqtt_hostile_on_board", device)
    finally:
        broker.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
