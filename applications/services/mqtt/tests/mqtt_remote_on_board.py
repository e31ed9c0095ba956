#!/usr/bin/env python3
"""The cloud's use of a linked device's local interfaces over MQTT, on the running device (board
and firmware), with mosquitto on loopback behind a relay that can cut (mqtt_broker.py) and a cloud
of paho-mqtt (MQTT 5: response topic, correlation data, message expiry):

- the HTTP proxy: a table of requests, each reply checked byte for byte, with its correlation
  data (a zero byte among it) and its topic; requests without a topic or correlation are served
  unanswered; a request above 256 KiB never arrives and the heap stays flat; 400 requests at once
  each answered, by the server or with the proxy's 503;
- the state stream, its messages decoded with protoc's modules: fixed-window limits, no limits,
  frames at most every 500 ms, expiry and renewal, stop, a new topic, a table of odd limits, the
  broker's loss and repeated cuts;
- ten stream requests in a burst while the state changes every 10 ms, also while the
  co-processor is late for a reconnect's handshake: nothing hangs, the local API keeps its pace.

Usage: mqtt_remote_on_board.py <korvane-board> <korvane> <folder of the *_pb2.py>
"""
import http.client
import json
import os
import re
import shutil
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "tests"))
from device_session import Checks, Device  # noqa: E402
from mqtt_broker import Broker, Cloud, Pki, Relay, wait_for  # noqa: E402

from paho.mqtt.packettypes import PacketTypes  # noqa: E402
from paho.mqtt.properties import Properties  # noqa: E402

BUNDLE = "ext/apps_assets/ca/cacert.pem"
WIFI_SETTINGS = "ext/apps_data/wifi/settings.json"
WIFI = ('{"version":1,"values":{"credentials":{"ssid":"Home","passphrase":"secret123","security":"wpa2"},'
        '"ip_config":{"management":"static","ipv4":{"address":"10.0.3.20","mask":"255.255.255.0",'
        '"gateway":"10.0.3.1"}}}}')
SESSION = "sess-r"
DOWN = f"sessions/{SESSION}/down/v1/"
UP = f"sessions/{SESSION}/up/v1/"
REFUSAL = b"HTTP/1.1 422 Unprocessable Entity\r\n\r\n"

state_pb2 = None


def properties(response_topic=None, correlation=None, expiry=None):
    p = Properties(PacketTypes.PUBLISH)
    if response_topic is not None:
        p.ResponseTopic = response_topic
    if correlation is not None:
        p.CorrelationData = correlation
    if expiry is not None:
        p.MessageExpiryInterval = expiry
    return p


class Remote:
    def __init__(self, device, checks, cloud, relay):
        self.device = device
        self.checks = checks
        self.cloud = cloud
        self.relay = relay
        self.port = int(device.env["KORVANE_HTTP_PORT"])

    def log_size(self):
        return len(self.device.log_text())

    def since(self, offset):
        return self.device.log_text()[offset:]

    def wait_log(self, pattern, offset, timeout=30):
        return wait_for(lambda: re.search(pattern, self.since(offset)) is not None, timeout)

    def raw(self, request, timeout=10):
        """`request` straight to the local API; the answer's bytes until the server closes."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as sock:
            sock.sendall(request)
            data = b""
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    return data
                data += chunk

    def http(self, method, path, body=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            conn.request(method, path, body=body)
            response = conn.getresponse()
            return response.status, response.read()
        finally:
            conn.close()

    def free_heap(self):
        with self.device.session() as cli:
            for line in cli.run("free"):
                if line.startswith("Free heap size:"):
                    return int(line.split(":")[1])
        return None

    def proxy(self, payload, topic, correlation):
        self.cloud.publish(DOWN + "http-request", payload, qos=2, properties=properties(
            None if topic is None else UP + topic, correlation))

    def stream(self, payload, topic="stream/1", expiry=None):
        self.cloud.publish(DOWN + "stream-request", payload, qos=1, properties=properties(UP + topic, None, expiry))

    def messages(self, topic, since):
        return [(at, state_pb2.State.FromString(p)) for p, at, _ in self.cloud.received_full(UP + topic, since)]


class Changes:
    """Brightness settings through the local API every `period` seconds, on a thread of its own,
    until stopped (at most `limit` seconds)."""

    def __init__(self, remote, period, limit=30):
        self.remote = remote
        self.period = period
        self.limit = limit
        self.values = []
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        end = time.monotonic() + self.limit
        value = 10
        while self.running and time.monotonic() < end:
            value = 10 + (value - 9) % 80
            if self.remote.http("POST", f"/api/display/brightness?value={value}")[0] == 200:
                self.values.append(value)
            time.sleep(self.period)

    def stop(self):
        self.running = False
        self.thread.join(60)


def brightness_values(messages):
    return [u.brightness.manual.brightness for _, m in messages for u in m.updates if u.WhichOneof("state") == "brightness"]


def link(device, checks, folder, pki, relay):
    """Connected and linked, with a cloud subscribed to every "up" topic."""
    write(device.card(WIFI_SETTINGS), WIFI)
    with device.session():
        pass
    lab_ca = os.path.join(device.folder, "board", "coprocessor", "lab_ca.crt")
    checks.expect(wait_for(lambda: os.path.exists(lab_ca), 30), "the co-processor made its keys")
    with open(device.card(BUNDLE), "ab") as f:
        f.write(b"\n" + pki.read("test_ca.crt").encode())
    broker = Broker(folder, pki, [open(lab_ca).read(), pki.read("test_ca.crt")])
    broker.start()
    relay.target_port = broker.ports["tls"]
    serial = json.loads(device.http_get("/api/status/device"))["serial_number"]
    cloud = Cloud(broker.ports["cloud"], ["sessions/+/up/v1/#"])
    device.control({"cmd": "wifi_networks", "ssid": "Home", "passphrase": "secret123", "security": "wpa2"})
    offset = len(device.log_text())
    with device.session() as cli:
        cli.send(b"power reboot u5\r")
    checks.expect(wait_for(lambda: "MQTT Connected" in device.log_text()[offset:], 60), "MQTT Connected")
    offset = len(device.log_text())
    cloud.publish(f"devices/{serial}/down/v1/link/token",
                  json.dumps({"session_id": SESSION, "token": "tok", "email": "a@b.c", "user_id": "u"}))
    linked = wait_for(lambda: re.search(r"Link done![\s\S]*MQTT Connected", device.log_text()[offset:]), 30)
    checks.expect(linked, "linked and connected on the session")
    checks.expect(wait_for(lambda: DOWN + "http-request" in broker.log_text() and DOWN + "stream-request" in broker.log_text(), 15),
                  "both session topics subscribed")
    return broker, cloud


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def run_proxy(r):
    checks = r.checks
    power = b"GET /api/status/power HTTP/1.1\r\nHost: device\r\n\r\n"
    upload = b"POST /api/update HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd"
    rows = [
        ("power", power, "same"),
        ("update status", b"GET /api/update/status HTTP/1.1\r\n\r\n", "served"),
        ("upload", upload, "refused"),
        ("outside /api", b"GET /index.html HTTP/1.1\r\n\r\n", "refused"),
        ("/api", b"GET /api HTTP/1.1\r\n\r\n", "refused"),
        ("/api/", b"GET /api/ HTTP/1.1\r\n\r\n", "refused"),
        ("unparsable", b"\x00\x01 not http\r\n\r\n", "refused"),
        ("websocket key", b"GET /api/status/ws HTTP/1.1\r\nSec-WebSocket-Key: dGhlIHNhbXBsZQ==\r\n\r\n", "refused"),
        ("connection list", b"GET /api/status/ws HTTP/1.1\r\nConnection: keep-alive, Upgrade\r\nUpgrade: websocket\r\n\r\n",
         "refused"),
        ("smuggled", power + upload, "refused"),
        ("percent", b"POST /api/%75pdate HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "refused"),
        ("dot dot", b"POST /api/x/../update HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "refused"),
        ("double slash", b"GET /api//status/power HTTP/1.1\r\n\r\n", "refused"),
        ("absolute", b"GET http://127.0.0.1/api/status/power HTTP/1.1\r\n\r\n", "refused"),
    ]
    # The device was just restarted: until the power service has read the gauge once, a proxied
    # and a direct read can fall either side of that first reading.
    checks.expect(wait_for(lambda: json.loads(r.http("GET", "/api/status/power")[1]).get("battery_voltage", 0) > 0, 30),
                  "the power service read the gauge")
    offset = r.log_size()
    for index, (name, request, want) in enumerate(rows):
        topic = f"reply/{index}"
        correlation = b"id\x00" + bytes([index])
        at = time.monotonic()
        r.proxy(request, topic, correlation)
        got = wait_for(lambda: r.cloud.received_full(UP + topic, at), 15)
        checks.expect(got, f"proxy {name}: a reply on {UP + topic}")
        if not got:
            continue
        payload, _, props = r.cloud.received_full(UP + topic, at)[0]
        checks.expect(getattr(props, "CorrelationData", None) == correlation, f"proxy {name}: correlation data")
        if want == "refused":
            checks.expect(payload == REFUSAL, f"proxy {name}: the 422, got {payload[:80]!r}")
        elif want == "same":
            direct = r.raw(request.replace(b"\r\n\r\n", b"\r\nConnection: close\r\n\r\n"))
            checks.expect(payload.startswith(b"HTTP/1.1 200 ") and payload.split(b"\r\n\r\n", 1)[1] ==
                          direct.split(b"\r\n\r\n", 1)[1], f"proxy {name}: {payload!r} against {direct!r}")
            json.loads(payload.split(b"\r\n\r\n", 1)[1])
        else:
            checks.expect(payload.startswith(b"HTTP/1.1 ") and payload != REFUSAL, f"proxy {name}: served {payload[:60]!r}")
    log = r.since(offset)
    checks.expect(log.count("Bad request") == sum(1 for row in rows if row[2] == "refused"), "each refusal logged")
    checks.expect("Upload" not in log and "POST /api/update" not in log, "no upload began")

    # Served without a reply when the request lacks a topic or correlation: the name changes.
    at = time.monotonic()
    for index, (topic, correlation) in enumerate(((None, b"c"), ("reply/none", None))):
        body = json.dumps({"name": f"Remote {index}"}).encode()
        r.proxy(b"POST /api/name HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(body) + body, topic, correlation)
        checks.expect(wait_for(lambda: json.loads(r.http("GET", "/api/name")[1]).get("name") == f"Remote {index}", 10),
                      f"served without {'a topic' if topic is None else 'correlation'}")
    time.sleep(1)
    checks.expect(not r.cloud.received_full(UP + "reply/none", at), "nothing published without correlation")

    # Above 256 KiB: never delivered, no reply, the heap as it was.
    before = r.free_heap()
    offset = r.log_size()
    at = time.monotonic()
    big = b"POST /api/name HTTP/1.1\r\nContent-Length: 307200\r\n\r\n" + b"n" * 307200
    for _ in range(3):
        r.proxy(big, "reply/big", b"big")
    # Above the maximum packet size the device declared: the broker keeps it back.
    time.sleep(3)
    checks.expect("MQTT Connection closed" not in r.since(offset), "still connected")
    after = r.free_heap()
    checks.expect(not r.cloud.received_full(UP + "reply/big", at), "no reply to the large request")
    checks.expect(before is not None and after is not None and abs(before - after) < 8192, f"heap {before} -> {after}")


def run_proxy_burst(r):
    """400 requests at once: each answered (the server's answer or the proxy's 503), no halt."""
    checks = r.checks
    count = 400
    request = b"GET /api/version HTTP/1.1\r\nHost: device\r\n\r\n"
    at = time.monotonic()
    for index in range(count):
        r.cloud.client.publish(DOWN + "http-request", request, qos=2,
                               properties=properties(UP + "burst", b"b%d" % index))
    answered = lambda: {bytes(props.CorrelationData): p for p, _, props in r.cloud.received_full(UP + "burst", at)}
    checks.expect(wait_for(lambda: len(answered()) >= count, 120, 0.5), f"{len(answered())} of {count} answered")
    replies = answered()
    ok = sum(1 for p in replies.values() if p.startswith(b"HTTP/1.1 200 ") and p.endswith(b'{"api_semver":"19.0.0"}\n'))
    busy = sum(1 for p in replies.values() if p.startswith(b"HTTP/1.1 503 "))
    checks.expect(ok + busy == len(replies), f"each reply a whole answer or the 503 ({ok} + {busy} of {len(replies)})")
    log = r.device.log_text()
    checks.expect("[CRASH]" not in log and "System halted" not in log, "no halt")
    checks.expect(r.http("GET", "/api/version")[0] == 200, "the device answers after the burst")
    print(f"proxy burst: {ok} answered by the server, {busy} busy, of {count}")


def run_stream(r):
    checks = r.checks
    # Fixed windows of 5 messages per 2 s, with a change every 50 ms.
    changes = Changes(r, 0.05)
    at = time.monotonic()
    offset = r.log_size()
    r.stream(json.dumps({"message_limits": {"max_count": 5, "interval_s": 2}}), "stream/limited")
    checks.expect(r.wait_log(r"\[MqttStreaming\].*Start", offset, 10), "Start")
    checks.expect(wait_for(lambda: r.messages("stream/limited", at), 10), "state messages arrive")
    time.sleep(6.5)
    received = r.messages("stream/limited", at)
    first = received[0][0] if received else at
    in_2 = sum(1 for t, _ in received if t < first + 1.9)
    in_6 = sum(1 for t, _ in received if t < first + 5.9)
    checks.expect(in_2 <= 5, f"at most 5 in the first window ({in_2})")
    checks.expect(10 <= in_6 <= 15, f"10 to 15 in the first three windows ({in_6})")

    # A new request changes the topic and drops the limits: every change arrives.
    at = time.monotonic()
    mark = len(changes.values)
    r.stream(b"{}", "stream/free")
    checks.expect(wait_for(lambda: r.messages("stream/free", at), 10), "the new topic gets the stream")
    switched = time.monotonic()
    time.sleep(3)
    old_after = [t for t, _ in r.messages("stream/limited", switched + 0.5)]
    checks.expect(not old_after, f"the old topic gets nothing more ({len(old_after)})")
    changes.stop()
    time.sleep(1)
    sent = changes.values[mark + 5:]
    seen = brightness_values(r.messages("stream/free", at))
    missing = [v for v in sent if v not in seen]
    checks.expect(sent and len(missing) <= len(sent) // 20 and seen[-1] == changes.values[-1],
                  f"without limits every change arrives ({len(missing)} of {len(sent)} missing)")
    frames = [t for t, m in r.messages("stream/free", at) if any(u.WhichOneof("state") == "frame" for u in m.updates)]
    gaps = [b - a for a, b in zip(frames, frames[1:])]
    # Timed where the cloud receives them: one message held up by the broker shortens the next gap,
    # so each gap may come short by a jitter, while on average they keep the limit.
    checks.expect(not gaps or (all(g >= 0.25 for g in gaps) and sum(gaps) / len(gaps) >= 0.45),
                  f"frames at most every 500 ms ({[round(g, 2) for g in gaps if g < 0.4]} of {len(gaps)} gaps short)")

    # An empty request stops.
    offset = r.log_size()
    r.stream(b"")
    checks.expect(r.wait_log(r"\[MqttStreaming\].*Stop", offset, 10), "an empty request stops")
    time.sleep(0.5)
    stopped = time.monotonic()
    time.sleep(2.5)
    checks.expect(not r.messages("stream/free", stopped), "nothing after the stop")

    # Expiry: 10 s unless renewed.
    offset = r.log_size()
    at = time.monotonic()
    r.stream(b"{}", "stream/expiry", expiry=10)
    checks.expect(r.wait_log(r"\[MqttStreaming\].*Stop \(timeout\)", offset, 15), "Stop (timeout)")
    ended = time.monotonic()
    checks.expect(8.5 <= ended - at <= 12.5, f"expired after {ended - at:.1f} s")
    time.sleep(2.5)
    checks.expect(not r.messages("stream/expiry", ended + 0.5), "nothing after the expiry")
    offset = r.log_size()
    at = time.monotonic()
    r.stream(b"{}", "stream/renewed", expiry=4)
    time.sleep(2.5)
    r.stream(b"{}", "stream/renewed", expiry=4)
    time.sleep(2.5)
    checks.expect("Stop (timeout)" not in r.since(offset), "a renewed stream lives on")
    checks.expect(r.wait_log(r"Stop \(timeout\)", offset, 5), "and expires after its renewal")

    # Odd limits: each starts the stream without a crash.
    for payload in ('{"message_limits": {"max_count": -1, "interval_s": 1}}',
                    '{"message_limits": {"max_count": "5", "interval_s": "2"}}',
                    '{"message_limits": {"max_count": 0, "interval_s": 0}}',
                    '{"message_limits": {"max_count": 1e12, "interval_s": 1e12}}',
                    '{"message_limits": 7}', "no object"):
        at = time.monotonic()
        r.stream(payload, "stream/odd")
        checks.expect(wait_for(lambda: r.messages("stream/odd", at), 10), f"limits {payload}: streaming")
    r.stream(b"")


def run_cuts(r):
    checks = r.checks
    at = time.monotonic()
    r.stream(b"{}", "stream/cut")
    checks.expect(wait_for(lambda: r.messages("stream/cut", at), 10), "streaming before the cut")
    offset = r.log_size()
    r.relay.cut()
    checks.expect(r.wait_log(r"Connection lost[\s\S]*\[MqttStreaming\].*Stop", offset, 15), "Connection lost stops the stream")
    checks.expect(r.wait_log(r"MQTT Connected", offset, 30), "reconnected")
    back = time.monotonic()
    time.sleep(3)
    checks.expect(not r.messages("stream/cut", back + 0.5), "no stream after the reconnect until asked")
    at = time.monotonic()
    r.stream(b"{}", "stream/cut")
    checks.expect(wait_for(lambda: r.messages("stream/cut", at), 10), "a new request streams again")
    r.stream(b"")
    for round_ in range(3):
        offset = r.log_size()
        r.relay.cut()
        checks.expect(r.wait_log(r"MQTT Connected", offset, 30), f"idle cut {round_ + 1}: reconnected")
    checks.expect(r.http("GET", "/api/version")[0] == 200, "the device is up after repeated cuts")


def run_bursts(r):
    checks = r.checks

    def burst(name):
        changes = Changes(r, 0.01, limit=20)
        latencies = []
        for index in range(10):
            r.stream(json.dumps({"message_limits": {"max_count": index, "interval_s": 1}}), f"stream/burst{index % 3}")
        end = time.monotonic() + 4
        while time.monotonic() < end:
            start = time.monotonic()
            status, _ = r.http("GET", "/api/version")
            latencies.append(time.monotonic() - start)
            checks.expect(status == 200, f"{name}: the local API answers")
            time.sleep(0.1)
        changes.stop()
        latencies.sort()
        worst = latencies[-1] if latencies else None
        checks.expect(worst is not None and worst < 1.0, f"{name}: local API latency at most {worst}")

    burst("burst")
    at = time.monotonic()
    r.stream(b"{}", "stream/after")
    checks.expect(wait_for(lambda: r.messages("stream/after", at), 10), "the stream answers after the burst")

    # The reconnect's handshake waits for a late signature while the stream and the requests go on.
    offset = r.log_size()
    r.device.control({"cmd": "tls_crypto", "fault": "delay", "delay_ms": 2500})
    r.relay.cut()
    burst("late signature")
    # The co-processor answers late from the first certificate on, so the handshake fails early.
    checks.expect(r.wait_log(r"Failed to (sign with|get certificate from) hw crypto: timeout", offset, 20),
                  "the co-processor was late")
    r.device.control({"cmd": "tls_crypto", "fault": "clear"})
    checks.expect(r.wait_log(r"MQTT Connected", offset, 40), "connected again once signing is in time")
    at = time.monotonic()
    r.stream(b"{}", "stream/after")
    checks.expect(wait_for(lambda: r.messages("stream/after", at), 10), "the stream answers after the late signature")
    r.stream(b"")


def main(board, firmware, python_folder):
    global state_pb2
    sys.path.insert(0, python_folder)
    import state_pb2 as module
    state_pb2 = module
    checks = Checks()
    folder = tempfile.mkdtemp(prefix="mqtt_remote_on_board_")
    relay = broker = cloud = None
    try:
        relay = Relay(0)
        with Device(board, firmware, env={"KORVANE_MQTT_CLOUD_URL": f"mqtts://localhost:{relay.port}"}) as device:
            broker, cloud = link(device, checks, folder, Pki(os.path.join(folder, "pki")), relay)
            r = Remote(device, checks, cloud, relay)
            if not checks.failures:
                run_proxy(r)
                run_proxy_burst(r)
                run_stream(r)
                run_cuts(r)
                run_bursts(r)
            if checks.failures and os.environ.get("MQTT_KEEP_LOG"):
                write(os.environ["MQTT_KEEP_LOG"], device.log_text() + "\n--- broker\n" + broker.log_text())
            return checks.report("mqtt_remote_on_board", device)
    finally:
        if cloud is not None:
            cloud.close()
        if relay is not None:
            relay.close()
        if broker is not None:
            broker.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3]))
