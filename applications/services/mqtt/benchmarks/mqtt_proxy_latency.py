#!/usr/bin/env python3
"""Round trip of a proxied GET /api/version on the running device: the cloud (paho-mqtt, MQTT 5)
publishes the request to a linked device through a local mosquitto (TLS 1.3, the device's key on
the co-processor model) and waits for the reply on its response topic. Three runs of 200
requests one after another; prints each run's p50 and p90 and the median of the three p50s.

Usage: mqtt_proxy_latency.py <korvane-board> <korvane>
"""
import json
import os
import shutil
import socket
import statistics
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "cli", "tests"))
from device_session import Device, free_port  # noqa: E402
from mqtt_broker import Broker, Cloud, Pki, wait_for  # noqa: E402
from mqtt_remote_on_board import BUNDLE, DOWN, SESSION, UP, WIFI, WIFI_SETTINGS, properties, write  # noqa: E402

RUNS = 3
REQUESTS = 200
REQUEST = b"GET /api/version HTTP/1.1\r\nHost: device\r\n\r\n"


def linked_device(device, folder, tls_port):
    pki = Pki(os.path.join(folder, "pki"))
    write(device.card(WIFI_SETTINGS), WIFI)
    with device.session():
        pass
    lab_ca = os.path.join(device.folder, "board", "coprocessor", "lab_ca.crt")
    if not wait_for(lambda: os.path.exists(lab_ca), 30):
        raise RuntimeError("the co-processor made no keys")
    with open(device.card(BUNDLE), "ab") as f:
        f.write(b"\n" + pki.read("test_ca.crt").encode())
    broker = Broker(folder, pki, [open(lab_ca).read(), pki.read("test_ca.crt")])
    # The device's broker URL names its port before the broker is made.
    broker.ports["tls"] = tls_port
    broker._write_conf(False)
    broker.start()
    serial = json.loads(device.http_get("/api/status/device"))["serial_number"]
    cloud = Cloud(broker.ports["cloud"], ["sessions/+/up/v1/#"])
    # The stand-in cloud, like the broker, sends without Nagle's delay (paho leaves it on).
    cloud.client.socket().setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    device.control({"cmd": "wifi_networks", "ssid": "Home", "passphrase": "secret123", "security": "wpa2"})
    offset = len(device.log_text())
    with device.session() as cli:
        cli.send(b"power reboot u5\r")
    if not wait_for(lambda: "MQTT Connected" in device.log_text()[offset:], 60):
        raise RuntimeError("not connected")
    offset = len(device.log_text())
    cloud.publish(f"devices/{serial}/down/v1/link/token",
                  json.dumps({"session_id": SESSION, "token": "tok", "email": "a@b.c", "user_id": "u"}))
    if not wait_for(lambda: "http-request" in broker.log_text() and "MQTT Connected" in device.log_text()[offset:], 30):
        raise RuntimeError("not linked")
    time.sleep(2)
    return broker, cloud


def run(cloud, name):
    replies = {}
    arrived = threading.Event()
    topic = UP + "bench/" + name

    def on_message(client, userdata, message):
        if message.topic == topic:
            replies[bytes(message.properties.CorrelationData)] = time.perf_counter()
            arrived.set()

    cloud.client.on_message = on_message
    cloud.client.subscribe(topic, qos=1)
    time.sleep(0.5)
    times = []
    for index in range(REQUESTS + 10):
        correlation = b"%d" % index
        arrived.clear()
        start = time.perf_counter()
        cloud.client.publish(DOWN + "http-request", REQUEST, qos=2, properties=properties(topic, correlation))
        deadline = start + 10
        while correlation not in replies and time.perf_counter() < deadline:
            arrived.wait(0.01)
        if correlation not in replies:
            raise RuntimeError(f"no reply to request {index}")
        if index >= 10:  # the first ten warm up
            times.append((replies[correlation] - start) * 1000)
    times.sort()
    return times[len(times) // 2], times[int(len(times) * 0.9)]


def main(board, firmware):
    folder = tempfile.mkdtemp(prefix="mqtt_proxy_latency_")
    broker = cloud = None
    tls_port = free_port()
    try:
        with Device(board, firmware, env={"KORVANE_MQTT_CLOUD_URL": f"mqtts://localhost:{tls_port}"}) as device:
            broker, cloud = linked_device(device, folder, tls_port)
            p50s = []
            for index in range(RUNS):
                p50, p90 = run(cloud, str(index))
                p50s.append(p50)
                print(f"run {index + 1}: p50 {p50:.2f} ms, p90 {p90:.2f} ms ({REQUESTS} requests)")
            print(f"proxied GET /api/version: median p50 {statistics.median(p50s):.2f} ms")
            return 0
    finally:
        if cloud is not None:
            cloud.close()
        if broker is not None:
            broker.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
