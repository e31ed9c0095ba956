#!/usr/bin/env python3
"""The MQTT client on the running device (board and firmware) against a mosquitto on loopback.

The cloud profile's broker (KORVANE_MQTT_CLOUD_URL) is a relay in front of mosquitto's TLS 1.3
listener, which wants client certificates from the board's lab CA; its server certificate comes
from a test CA that is appended to the card's bundle once the board has started. The cloud is a
paho-mqtt client on a listener of its own.

Usage: mqtt_on_board.py <korvane-board> <korvane> [--backoff] [--instrumented]
    --backoff       also the full back-off ladder (2 to 60 s, three minutes)
    --instrumented  a sanitizer build: the client's processor time is a few times the normal
"""
import http.client
import json
import os
import re
import sys
import tempfile
import time
import shutil

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "tests"))
from device_session import PROMPT, Checks, Device  # noqa: E402
from mqtt_broker import Broker, Cloud, Pki, Relay, wait_for  # noqa: E402

BUNDLE = "ext/apps_assets/ca/cacert.pem"
STATE = "ext/apps_data/mqtt/state.json"
SETTINGS = "ext/apps_data/mqtt/settings.json"
ASSETS = "ext/apps_assets/mqtt"
WIFI_SETTINGS = "ext/apps_data/wifi/settings.json"
WIFI = ('{"version":1,"values":{"credentials":{"ssid":"Home","passphrase":"secret123","security":"wpa2"},'
        '"ip_config":{"management":"static","ipv4":{"address":"10.0.3.20","mask":"255.255.255.0",'
        '"gateway":"10.0.3.1"}}}}')


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


class Scenario:
    def __init__(self, device, checks, folder):
        self.device = device
        self.checks = checks
        self.folder = folder

    def log_size(self):
        return len(self.device.log_text())

    def since(self, offset):
        return self.device.log_text()[offset:]

    def wait_log(self, pattern, offset, timeout=30):
        return wait_for(lambda: re.search(pattern, self.since(offset)) is not None, timeout)

    def state(self):
        data = read(self.device.card(STATE))
        return json.loads(data)["values"] if data else {}

    def tls_requests(self):
        return self.device.control({"cmd": "tls_crypto"})["requests"]

    def reboot(self):
        with self.device.session() as cli:
            cli.send(b"power reboot u5\r")

    def post_name(self, name):
        conn = http.client.HTTPConnection("127.0.0.1", int(self.device.env["KORVANE_HTTP_PORT"]), timeout=30)
        try:
            conn.request("POST", "/api/name", body=json.dumps({"name": name}))
            return conn.getresponse().status
        finally:
            conn.close()

    def thread_cpu(self, name):
        """CPU seconds of the firmware's thread `name`, or None."""
        pid = self.device.firmware_pid()
        for tid in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{tid}/stat") as stat:
                    head, tail = stat.read().rsplit(")", 1)
            except OSError:
                continue
            if head.split("(", 1)[1] == name:
                fields = tail.split()
                return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        return None


def settings(profile, custom_url=""):
    return json.dumps({"version": 1, "values": {"profile": profile, "custom_url": custom_url}})


def main(board, firmware, backoff):
    checks = Checks()
    folder = tempfile.mkdtemp(prefix="mqtt_on_board_")
    pki = Pki(os.path.join(folder, "pki"))
    relay = None
    broker = None
    cloud = None
    try:
        # The relay's port is known before the board starts, its target once mosquitto runs.
        relay = Relay(0)
        env = {"KORVANE_MQTT_CLOUD_URL": f"mqtts://user:pass@localhost:{relay.port}/ignored"}
        with Device(board, firmware, env=env) as device:
            s = Scenario(device, checks, folder)
            write(device.card(WIFI_SETTINGS), WIFI)
            with device.session():
                pass
            lab_ca = os.path.join(device.folder, "board", "coprocessor", "lab_ca.crt")
            checks.expect(wait_for(lambda: os.path.exists(lab_ca), 30), "the co-processor made its keys")
            bundle = read(device.card(BUNDLE))
            with open(device.card(BUNDLE), "ab") as f:
                f.write(b"\n" + pki.read("test_ca.crt").encode())
            broker = Broker(folder, pki, [open(lab_ca).read(), pki.read("test_ca.crt")])
            broker.start()
            relay.target_port = broker.ports["tls"]
            status = json.loads(device.http_get("/api/status/device"))
            serial = status["serial_number"]
            up = f"devices/{serial}/up/v1/"
            down = f"devices/{serial}/down/v1/"
            cloud = Cloud(broker.ports["cloud"], [f"devices/{serial}/up/v1/#", "sessions/+/up/v1/#"])

            # Wi-Fi down (no access point at start): nothing. Up (after a restart of the firmware
            # that finds the access point): one connect, with the device key once per handshake.
            time.sleep(3)
            checks.expect(relay.count() == 0, f"no connect while Wi-Fi is down ({relay.count()})")
            device.control({"cmd": "wifi_networks", "ssid": "Home", "passphrase": "secret123", "security": "wpa2"})
            offset = s.log_size()
            requests = s.tls_requests()
            s.reboot()
            checks.expect(s.wait_log(r"MQTT Connected", offset, 60), "MQTT Connected after Wi-Fi came up")
            checks.expect(wait_for(lambda: cloud.received(up + "presence"), 10), "the online message")
            online = cloud.received(up + "presence")
            if online:
                message = json.loads(online[0][1])
                checks.expect(message.get("status") == "online" and message.get("api_version") == "19.0.0"
                              and message.get("firmware_version"), f"online message {online[0][1]!r}")
            checks.expect(relay.count() == 1, f"one connect ({relay.count()})")
            # Two certificates and one signature: the key's operation ran once in the handshake.
            checks.expect(s.tls_requests() - requests == 3, f"co-processor requests {s.tls_requests() - requests}")

            # Wi-Fi lost: the connection that breaks meanwhile is not opened again until it is back.
            offset = s.log_size()
            device.control({"cmd": "wifi_event", "event": "lost"})
            time.sleep(1)
            relay.cut()
            checks.expect(s.wait_log(r"MQTT Connection closed", offset, 10), "closed while Wi-Fi is lost")
            time.sleep(5)
            checks.expect(relay.count() == 1, f"no reopen while Wi-Fi is lost ({relay.count()})")
            device.control({"cmd": "wifi_event", "event": "back"})
            checks.expect(wait_for(lambda: relay.count() == 2, 15), "one connect when Wi-Fi is back")
            checks.expect(s.wait_log(r"MQTT Connected", offset, 20), "connected when Wi-Fi is back")
            time.sleep(3)
            checks.expect(relay.count() == 2, f"only one connect when Wi-Fi is back ({relay.count()})")

            # A cut: the will, a reconnect after the back-off, the same client id, the same state.
            state_before = read(device.card(STATE))
            client_id = s.state().get("client_id")
            offset = s.log_size()
            cut_at = time.monotonic()
            relay.cut()
            checks.expect(wait_for(lambda: any(p == b'{"status":"offline"}' for _, p in cloud.received(up + "presence", cut_at)), 15),
                          "the will on the cut")
            checks.expect(wait_for(lambda: relay.count() == 3, 15), "a reconnect after the cut")
            times = relay.times()
            if len(times) >= 2:
                checks.expect(1.7 <= times[-1] - cut_at <= 4.0, f"reconnect {times[-1] - cut_at:.2f} s after the cut")
            checks.expect(s.wait_log(r"MQTT Connected", offset, 20), "connected again")
            checks.expect(read(device.card(STATE)) == state_before, "state.json byte-identical")
            checks.expect(client_id and client_id in broker.log_text(), "the broker knows the client id")

            run_linking(s, broker, cloud, relay, serial, up, down)
            run_table(s, broker, relay, pki, device, bundle)
            run_refused(s, broker, relay)
            if backoff:
                run_backoff(s, relay, device)
        if checks.failures and os.environ.get("MQTT_KEEP_LOG"):
            write(os.environ["MQTT_KEEP_LOG"], device.log_text() + "\n--- broker\n" + broker.log_text())
        return checks.report("mqtt_on_board", device)
    finally:
        if cloud is not None:
            cloud.close()
        if relay is not None:
            relay.close()
        if broker is not None:
            broker.stop()
        shutil.rmtree(folder, ignore_errors=True)


def run_linking(s, broker, cloud, relay, serial, up, down):
    checks = s.checks
    user = f"KuvoBar device {serial}"
    # Messages the device must not act on: each leaves the saved state as it was.
    state_before = read(s.device.card(STATE))
    good = {"session_id": "sess-1", "token": "tok-1", "email": "a@b.c", "user_id": "u1"}
    bad = [
        json.dumps({k: v for k, v in good.items() if k != "email"}),
        json.dumps(dict(good, token="")),
        json.dumps(dict(good, token="t" * 513)),
        json.dumps(dict(good, session_id="s+1")),
        json.dumps(dict(good, session_id="s/1")),
        "not json",
        "x" * (300 * 1024),
    ]
    offset = s.log_size()
    for payload in bad:
        cloud.publish(down + "link/token", payload)
    for payload in ('{"expires_at":1}', '{"code":123456}', '{"code":"1","expires_at":1e300}'):
        cloud.publish(down + "link/otp", payload)
    time.sleep(2)
    log = s.since(offset)
    checks.expect("Link done!" not in log, "no bad link message links the device")
    checks.expect(read(s.device.card(STATE)) == state_before, "bad link messages leave state.json as it was")
    # Above the maximum packet size the device declared: the broker keeps it back.
    checks.expect("Dropping 307200 bytes" not in log and "MQTT Connection closed" not in log,
                  "the 300 KiB message never reaches the device")
    checks.expect(log.count("Link PIN received") == 1, "only the otp with a text code is taken")

    # A good token, with a command line showing the log at trace level meanwhile: the device
    # links, reconnects with the token, and comes up on the session; no log line shows the token
    # or the broker URL's user info. Then the broker wants that token.
    offset = s.log_size()
    count = relay.count()
    with s.device.session() as cli:
        cli.send(b"log trace\r")
        time.sleep(0.5)
        cloud.publish(down + "link/token", json.dumps(good))
        checks.expect(s.wait_log(r"Link done!", offset, 10), "Link done!")
        checks.expect(wait_for(lambda: relay.count() > count, 10), "a reconnect after linking")
        checks.expect(s.wait_log(r"MQTT Connected", offset, 20), "connected with the token")
        cli.send(b"\x03")
    log = s.since(offset)
    secured = s.log_size()
    broker.set_users({user: "tok-1"})
    time.sleep(2)
    checks.expect("MQTT Connection closed" not in s.since(secured), "the token passes the broker's check")
    checks.expect("MQTT MSG QOS2" in log and "tok-1" not in log, "the trace shows the message, not the token")
    checks.expect(re.search(r"Connecting to mqtts://localhost:\d+ \.\.\.", log) is not None and "user:pass" not in log,
                  "the broker logged by scheme, host and port only")
    state = s.state()
    checks.expect(state.get("session_id") == "sess-1" and state.get("token") == "tok-1", f"saved state {state}")

    # The device name goes to the session's "state" topic on coming up linked, and on a rename.
    names = "sessions/sess-1/up/v1/state"
    checks.expect(wait_for(lambda: (names, b'{"name":"KUVO Bar"}') in cloud.received(names), 10),
                  f"the name on coming up linked: {cloud.received(names)}")
    at = time.monotonic()
    checks.expect(s.post_name("Desk 7") == 200, "renamed")
    checks.expect(wait_for(lambda: cloud.received(names, at) == [(names, b'{"name":"Desk 7"}')], 10),
                  f"the new name published: {cloud.received(names, at)}")

    # The timer's subscription, made before linking, was sent after it and is sent again, in table
    # order, after a cut; a snapshot then reaches the timer (which finds it no snapshot at all).
    offset = s.log_size()
    mark = len(broker.log_text())
    relay.cut()
    checks.expect(s.wait_log(r"MQTT Connected", offset, 20), "linked and connected again after a cut")
    time.sleep(1)
    subscribed = re.findall(r"\t(\S+) \(QoS \d\)", broker.log_text()[mark:])
    session = "sessions/sess-1/down/v1/"
    # The cloud's proxy and stream services subscribe as they start, among the timer's.
    remote = {session + "http-request", session + "stream-request"}
    checks.expect([t for t in subscribed if t not in remote]
                  == [session + t for t in ("gone", "kuvo/snapshot", "kuvo/profiles/kuvo", "kuvo/profiles/custom")]
                  and remote <= set(subscribed), f"session subscriptions in table order: {subscribed}")
    offset = s.log_size()
    cloud.publish(session + "kuvo/snapshot", "no snapshot", qos=1)
    checks.expect(s.wait_log(r"\[KuvoTimer\].*Invalid snapshot data", offset, 10), "the snapshot reaches the timer")

    # A wrong token is refused with the broker's code and backs off.
    broker.set_users({user: "other"})
    offset = s.log_size()
    relay.cut()
    checks.expect(s.wait_log(r"MQTT Connect error, code 0x87", offset, 15), "a wrong token: 0x87")
    broker.set_users({user: "tok-1"})
    checks.expect(s.wait_log(r"MQTT Connected", offset, 30), "the right token again after the back-off")

    # The cloud unlinks: a new client id, without a token (which this broker refuses until it
    # restarts taking anyone), then the device topics again.
    client_id = state.get("client_id")
    offset = s.log_size()
    at = time.monotonic()
    cloud.publish("sessions/sess-1/down/v1/gone", "{}", qos=1)
    checks.expect(s.wait_log(r"Received unlink message from cloud", offset, 10), "gone unlinks")
    checks.expect(s.wait_log(r"MQTT Connect error, code 0x87", offset, 10), "no token, refused")
    cloud.close()
    broker.restart_open()
    cloud.__init__(broker.ports["cloud"], [f"devices/{serial}/up/v1/#"])
    checks.expect(s.wait_log(r"MQTT Connected", offset, 30), "connected unlinked after the broker's restart")
    state = s.state()
    checks.expect(state.get("client_id") not in (None, "", client_id) and not state.get("token"),
                  f"a new client id and no token {state}")
    checks.expect(wait_for(lambda: any(p != b'{"status":"offline"}' for _, p in cloud.received(up + "presence", at)), 10),
                  "online on the device topic again")


def run_table(s, broker, relay, pki, device, bundle):
    """Profiles and failures, each after a reboot of the firmware with its files on the card."""
    checks = s.checks
    assets = device.card(ASSETS)
    os.makedirs(assets, exist_ok=True)
    shutil.copy(pki.path("client.crt"), os.path.join(assets, "device.crt"))
    shutil.copy(pki.path("signing_ca.crt"), os.path.join(assets, "signing-ca.crt"))
    shutil.copy(pki.path("client.key"), os.path.join(assets, "device.key"))
    tls, foreign, plain = broker.ports["tls"], broker.ports["foreign"], broker.ports["plain"]
    rows = [
        ("custom mqtts with card files", settings("custom", f"mqtts://localhost:{tls}"), None, r"MQTT Connected"),
        ("custom plain", settings("custom", f"mqtt://127.0.0.1:{plain}"), None, r"MQTT Connected"),
        ("a foreign CA", settings("custom", f"mqtts://localhost:{foreign}"), None, r"MQTT Connection closed"),
        ("a wrong host name", settings("custom", f"mqtts://127.0.0.1:{tls}"), None, r"MQTT Connection closed"),
        ("no bundle", settings("development"), "remove", r"CA bundle file error"),
        ("a co-processor late to sign", settings("development"), "delay", r"Failed to sign with hw crypto: timeout"),
    ]
    for name, text, fault, expected in rows:
        write(device.card(SETTINGS), text)
        if fault == "remove":
            os.remove(device.card(BUNDLE))
        offset = s.log_size()
        if fault == "delay":
            # The device's first bytes wait at the relay until both certificates are fetched; then
            # the answer to the signature is late.
            relay.mode = "hold"
            requests = s.tls_requests()
        s.reboot()
        if fault == "delay":
            checks.expect(wait_for(lambda: s.tls_requests() >= requests + 2, 30, 0.02), f"{name}: certificates asked for")
            device.control({"cmd": "tls_crypto", "fault": "delay", "delay_ms": 2500})
            relay.mode = "pass"
        found = s.wait_log(expected, offset, 60)
        checks.expect(found, f"{name}: {expected}")
        if fault == "delay" and found:
            # The next try, after the back-off, finds the co-processor in time.
            checks.expect(s.wait_log(expected + r"[\s\S]*MQTT Connected", offset, 20), f"{name}: connected later")
        elif expected != r"MQTT Connected" and found:
            # Each failure backs off: the next try comes after 2 s, not at once.
            checks.expect(s.wait_log(expected + r"[\s\S]*" + expected, offset, 20), f"{name}: tried again")
            text_since = s.since(offset)
            checks.expect("MQTT Connected" not in text_since, f"{name}: never connected")
        if fault == "remove":
            with open(device.card(BUNDLE), "wb") as f:
                f.write(bundle + b"\n" + pki.read("test_ca.crt").encode())
        if fault == "delay":
            device.control({"cmd": "tls_crypto", "fault": "clear"})


def run_refused(s, broker, relay):
    """A broker port that refuses, then a broker restarted behind it: the client tries on its
    back-off and never spins meanwhile (a failed connect was once left open and read again and
    again, a whole core for ten minutes)."""
    checks = s.checks
    offset = s.log_size()
    before = relay.count()
    # A refusal that repeats is said once, the repeats at debug: the log runs at debug meanwhile,
    # so that every try shows.
    watcher = s.device.session()
    watcher.send("log debug\r")
    watcher.read_until(b"Press CTRL+C to stop...")
    relay.stop_listening()
    relay.cut()
    checks.expect(s.wait_log(r"MQTT Connection closed", offset, 15), "closed when the port refuses")
    cpu, at = s.thread_cpu("MqttSrv"), time.monotonic()
    time.sleep(12)
    spent, wall = s.thread_cpu("MqttSrv") - cpu, time.monotonic() - at
    watcher.send(b"\x03")
    watcher.read_until(PROMPT)
    watcher.close()
    checks.expect(spent / wall < IDLE_CPU_SHARE, f"MqttSrv used {100 * spent / wall:.1f} % of a core while refused")
    print(f"MqttSrv while the port refuses: {100 * spent / wall:.2f} % of a core over {wall:.0f} s")
    since = s.since(offset)
    tries = len(re.findall(r"Connect failed", since))
    # 2, 4 and 8 s after the cut: three tries, not more.
    checks.expect(2 <= tries <= 4, f"{tries} tries in 12 s while refused")
    checks.expect(len(re.findall(r"\[W\]\[Mqtt\] \x1b\[0mConnect failed", since)) == 1,
                  "the refusal is warned once, its repeats at debug")

    # The port answers again, but the broker behind it restarts: each try is cut at once.
    broker.stop()
    relay.listen_again()
    cpu, at = s.thread_cpu("MqttSrv"), time.monotonic()
    checks.expect(wait_for(lambda: relay.count() > before, 40), "a try while the broker is down")
    spent, wall = s.thread_cpu("MqttSrv") - cpu, time.monotonic() - at
    checks.expect(spent / wall < IDLE_CPU_SHARE,
                  f"MqttSrv used {100 * spent / wall:.1f} % of a core while the broker was down")
    print(f"MqttSrv while the broker is down: {100 * spent / wall:.2f} % of a core over {wall:.0f} s")
    offset = s.log_size()
    broker.start()
    checks.expect(s.wait_log(r"MQTT Connected", offset, 90), "connected once the broker is back")


def run_backoff(s, relay, device):
    checks = s.checks
    write(device.card(SETTINGS), settings("development"))
    relay.mode = "refuse"
    offset = s.log_size()
    s.reboot()
    start = relay.count()
    checks.expect(wait_for(lambda: relay.count() >= start + 8, 240, 0.05), "eight tries while refused")
    times = relay.times()[start:start + 8]
    gaps = [b - a for a, b in zip(times, times[1:])]
    for gap, want in zip(gaps, [2, 4, 8, 16, 32, 60, 60]):
        # A try itself takes time on a loaded machine, so the gap may run a little long; a wrong
        # rung of the ladder is still off by seconds.
        checks.expect(want - 0.3 <= gap <= want + 1.5, f"back-off {gap:.2f} s, want {want} s")
    relay.mode = "pass"
    checks.expect(s.wait_log(r"MQTT Connected", offset, 90), "connected once the relay passes")
    count = relay.count()
    cut_at = time.monotonic()
    relay.cut()
    checks.expect(wait_for(lambda: relay.count() > count, 10), "reconnect after the success")
    again = relay.times()[count] - cut_at
    checks.expect(1.7 <= again <= 4.0, f"{again:.2f} s after a success, want 2 s again")


if __name__ == "__main__":
    # The sanitizers multiply what each try costs the client; a spin (a whole core) stands far above
    # either limit.
    IDLE_CPU_SHARE = 0.25 if "--instrumented" in sys.argv[3:] else 0.05
    sys.exit(main(sys.argv[1], sys.argv[2], "--backoff" in sys.argv[3:]))
