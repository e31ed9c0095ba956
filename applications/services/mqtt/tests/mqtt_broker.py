"""What the MQTT client's scenarios put around a running device: certificates made with openssl, a
mosquitto on loopback with a TLS 1.3 listener for the device, a plain one, and one for the cloud's
clients, a TCP relay in front of the TLS listener that can refuse, cut and hold connections, and
a cloud client (paho-mqtt, MQTT 5) that records what it receives.

Everything listens on 127.0.0.1 only, and every process started here is ended by its pid.
"""
import contextlib
import getpass
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

import paho.mqtt.client as paho

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "tests"))
from device_session import free_port  # noqa: E402,F401
from device_session import wait_for as session_wait_for  # noqa: E402




def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


class Pki:
    """A test CA with a server certificate for "localhost" (no address in it), a signing CA
    under the test CA with a client certificate (the custom profile's files), and a foreign CA
    with a server certificate for "localhost" that the device's bundle does not know."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self._ca("test_ca")
        self._ca("foreign_ca")
        self._leaf("server", "test_ca", "localhost", "subjectAltName=DNS:localhost")
        self._leaf("foreign_server", "foreign_ca", "localhost", "subjectAltName=DNS:localhost")
        self._leaf("signing_ca", "test_ca", "signing", "basicConstraints=critical,CA:TRUE")
        self._leaf("client", "signing_ca", "custom-device", "basicConstraints=CA:FALSE")

    def path(self, name):
        return os.path.join(self.folder, name)

    def _key(self, name):
        openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", f"{name}.key",
                cwd=self.folder)

    def _ca(self, name):
        self._key(name)
        openssl("req", "-x509", "-new", "-key", f"{name}.key", "-subj", f"/CN={name}", "-days", "30",
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                "-out", f"{name}.crt", cwd=self.folder)

    def _leaf(self, name, issuer, common_name, extension):
        self._key(name)
        openssl("req", "-new", "-key", f"{name}.key", "-subj", f"/CN={common_name}", "-out", f"{name}.csr",
                cwd=self.folder)
        with open(self.path(f"{name}.ext"), "w") as f:
            f.write(extension + "\n")
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{issuer}.crt", "-CAkey", f"{issuer}.key",
                "-CAcreateserial", "-days", "30", "-extfile", f"{name}.ext", "-out", f"{name}.crt", cwd=self.folder)

    def read(self, name):
        with open(self.path(name)) as f:
            return f.read()


class Broker:
    """mosquitto with four listeners: `tls` (the device: TLS 1.3, client certificates from
    `client_cas`), `foreign` (the same with the foreign CA's server certificate), `plain` (no TLS)
    and `cloud` (the cloud's clients). The device's listeners take any user name until
    `set_users` names the users and their passwords (a password file, read again on SIGHUP)."""

    def __init__(self, folder, pki, client_cas):
        self.folder = folder
        self.pki = pki
        self.ports = {name: free_port() for name in ("tls", "foreign", "plain", "cloud")}
        self.passwd = os.path.join(folder, "passwd")
        self.log = os.path.join(folder, "mosquitto.log")
        self.conf = os.path.join(folder, "mosquitto.conf")
        with open(os.path.join(folder, "clients_ca.pem"), "w") as f:
            f.write("".join(client_cas))
        self.process = None
        self._write_conf(False)

    def _write_conf(self, with_passwords):
        # Run as root, mosquitto would become the user "mosquitto", who cannot read these files.
        # A cloud broker answers without Nagle's delay; the device's own side is what is measured.
        lines = [f"user {getpass.getuser()}", "per_listener_settings true", f"log_dest file {self.log}", "log_type all",
                 "connection_messages true", "set_tcp_nodelay true"]
        secured = [f"password_file {self.passwd}"] if with_passwords else []
        for name, certificate in (("tls", "server"), ("foreign", "foreign_server")):
            lines += [f"listener {self.ports[name]} 127.0.0.1", f"certfile {self.pki.path(certificate + '.crt')}",
                      f"keyfile {self.pki.path(certificate + '.key')}", f"cafile {self.folder}/clients_ca.pem",
                      "require_certificate true", "tls_version tlsv1.3", "allow_anonymous true"] + secured
        lines += [f"listener {self.ports['plain']} 127.0.0.1", "allow_anonymous true"] + secured
        lines += [f"listener {self.ports['cloud']} 127.0.0.1", "allow_anonymous true"]
        with open(self.conf, "w") as f:
            f.write("\n".join(lines) + "\n")

    def set_users(self, users):
        """`users`: user name -> password; from now on only they get in."""
        open(self.passwd, "w").close()
        for user, password in users.items():
            subprocess.run(["mosquitto_passwd", "-b", self.passwd, user, password], check=True, capture_output=True)
        self._write_conf(True)
        self.process.send_signal(1)  # SIGHUP: the configuration and the password file read again
        time.sleep(0.5)

    def restart_open(self):
        """Stops and starts again taking any user name (a reload keeps a password file once read)."""
        self.stop()
        self._write_conf(False)
        self.start()

    def start(self):
        self.output = os.path.join(self.folder, "mosquitto.out")
        with open(self.output, "wb") as out:
            self.process = subprocess.Popen(["mosquitto", "-c", self.conf], stdout=out, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.ports["cloud"]), timeout=1).close()
                return
            except OSError:
                time.sleep(0.1)
        with open(self.output, errors="replace") as f:
            raise RuntimeError("mosquitto did not start: " + f.read() + self.log_text())

    def stop(self):
        if self.process is not None:
            self.process.terminate()
            self.process.wait(timeout=15)
            self.process = None

    def log_text(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()
        except OSError:
            return ""


@contextlib.contextmanager
def loopback_broker(prefix):
    """A running Broker in a temporary folder of its own (named with `prefix`), its device
    listeners trusting only the test CA: for devices that reach it over the plain listener.
    Stopped and removed on leaving."""
    folder = tempfile.mkdtemp(prefix=prefix)
    broker = None
    try:
        pki = Pki(os.path.join(folder, "pki"))
        broker = Broker(folder, pki, [pki.read("test_ca.crt")])
        broker.start()
        yield broker
    finally:
        if broker is not None:
            broker.stop()
        shutil.rmtree(folder, ignore_errors=True)


class Relay:
    """A TCP relay from its own port to `target`. Modes: "pass" forwards, "refuse" closes each
    connection at once, "hold" keeps connections but forwards nothing more from the device."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.port = 0
        self.mode = "pass"
        self.accepted = []  # monotonic times of the connections the device opened
        self.pairs = []
        self.lock = threading.Lock()
        self.running = True
        self.listen_again()

    def listen_again(self):
        """Listens (again) on its port."""
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", self.port))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, args=(self.listener,), daemon=True).start()

    def stop_listening(self):
        """From now on the port refuses connections, until listen_again."""
        # shutdown wakes the accepting thread and stops the listening; close alone would not.
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()

    def _accept(self, listener):
        while self.running:
            try:
                device, _ = listener.accept()
            except OSError:
                return
            with self.lock:
                self.accepted.append(time.monotonic())
                mode = self.mode
            if mode == "refuse":
                device.close()
                continue
            try:
                broker = socket.create_connection(("127.0.0.1", self.target_port), timeout=5)
            except OSError:
                device.close()
                continue
            # The timeout was for the connect: a quiet session (keep-alive 600 s) is no failure.
            broker.settimeout(None)
            with self.lock:
                self.pairs.append((device, broker))
            threading.Thread(target=self._pipe, args=(device, broker, True), daemon=True).start()
            threading.Thread(target=self._pipe, args=(broker, device, False), daemon=True).start()

    def _pipe(self, source, target, from_device):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                while from_device and self.mode == "hold":
                    time.sleep(0.05)
                target.sendall(data)
        except OSError:
            pass
        for s in (source, target):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def cut(self):
        """Ends every relayed connection from the middle: neither side says goodbye."""
        with self.lock:
            pairs, self.pairs = self.pairs, []
        for device, broker in pairs:
            for s in (device, broker):
                # shutdown wakes the relay's threads blocked on the socket; close alone would not.
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                s.close()

    def count(self):
        with self.lock:
            return len(self.accepted)

    def times(self):
        with self.lock:
            return list(self.accepted)

    def close(self):
        self.running = False
        self.listener.close()
        self.cut()


class Cloud:
    """A paho-mqtt client (MQTT 5) on the cloud listener that records (topic, payload, time)."""

    def __init__(self, port, topics):
        self.messages = []
        self.lock = threading.Lock()
        self.client = paho.Client(client_id=f"cloud-{os.getpid()}", protocol=paho.MQTTv5)
        self.client.on_message = self._on_message
        self.subscribed = threading.Event()
        self.client.on_subscribe = lambda *args: self.subscribed.set()
        self.client.connect("127.0.0.1", port)
        self.client.loop_start()
        for topic in topics:
            self.subscribed.clear()
            self.client.subscribe(topic, qos=2)
            self.subscribed.wait(10)

    def _on_message(self, client, userdata, message):
        with self.lock:
            self.messages.append((message.topic, bytes(message.payload), time.monotonic(),
                                  getattr(message, "properties", None)))

    def received(self, topic=None, since=0.0):
        with self.lock:
            return [(t, p) for t, p, at, _ in self.messages if at >= since and (topic is None or t == topic)]

    def received_full(self, topic, since=0.0):
        """(payload, time, MQTT 5 properties) of each message on `topic`."""
        with self.lock:
            return [(p, at, props) for t, p, at, props in self.messages if at >= since and t == topic]

    def publish(self, topic, payload, qos=2, properties=None):
        self.client.publish(topic, payload, qos=qos, properties=properties).wait_for_publish(10)

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


def wait_for(condition, timeout, step=0.1):
    return session_wait_for(condition, timeout, step)


def mqtt_varint(value):
    """MQTT's variable byte integer."""
    encoded = b""
    while True:
        byte, value = value & 0x7F, value >> 7
        encoded += bytes([byte | (0x80 if value else 0)])
        if not value:
            return encoded


def mqtt_packet(first, body):
    """One MQTT packet: its first byte, the remaining length, the body."""
    return bytes([first]) + mqtt_varint(len(body)) + body


def mqtt_string(text):
    data = text.encode() if isinstance(text, str) else text
    return len(data).to_bytes(2, "big") + data


class HostileBroker:
    """A broker of a few lines on 127.0.0.1 that answers every CONNECT with a successful CONNACK
    and then runs `attack(socket, read_packet)`, where `attack` is the next of `attacks` in turn
    at each connection (none when the list is empty). Records each connection's time, its attack's
    index and the CONNECT bodies; stops by itself after `limit` seconds."""

    def __init__(self, limit=600):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.attacks = []
        self.accepted = []
        self.connects = []
        self.lock = threading.Lock()
        self.end = time.monotonic() + limit
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while time.monotonic() < self.end:
            try:
                device, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                index = len(self.accepted) % len(self.attacks) if self.attacks else None
                self.accepted.append((time.monotonic(), index))
                attack = self.attacks[index] if self.attacks else None
            threading.Thread(target=self._serve, args=(device, attack), daemon=True).start()

    @staticmethod
    def read_packet(device):
        """(first byte, body) of the next packet, or None once the device has closed."""
        def exactly(count):
            data = b""
            while len(data) < count:
                chunk = device.recv(count - len(data))
                if not chunk:
                    raise ConnectionError
                data += chunk
            return data
        try:
            first = exactly(1)[0]
            length, shift = 0, 0
            while True:
                byte = exactly(1)[0]
                length |= (byte & 0x7F) << shift
                shift += 7
                if not byte & 0x80:
                    break
            return first, exactly(length)
        except (OSError, ConnectionError):
            return None

    def _serve(self, device, attack):
        device.settimeout(30)
        try:
            connect = self.read_packet(device)
            if connect is None or connect[0] >> 4 != 1:
                return
            with self.lock:
                self.connects.append(connect[1])
            device.sendall(mqtt_packet(0x20, b"\x00\x00\x00"))
            if attack is not None:
                attack(device, self.read_packet)
            # Until the device closes (or the time is up).
            while self.read_packet(device) is not None:
                pass
        except OSError:
            pass
        finally:
            device.close()

    def times(self):
        """(time, attack index) of each connection."""
        with self.lock:
            return list(self.accepted)

    def close(self):
        self.end = 0
        self.listener.close()
