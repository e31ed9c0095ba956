"""A running device with its web server on a free port, and the clients the web server's scenarios
use: http.client (from any loopback address: 127.0.0.1 is the device itself, 127.0.0.2 plays a
peer on Wi-Fi), curl, and raw sockets for what no polite client sends.

    with WebDevice(board, firmware) as device:
        status, headers, body = device.request("GET", "/api/version")
        status, headers, body = device.request("GET", "/api/status", source=WIFI_PEER)
"""
import datetime
import http.client
import json
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "tests"))
from device_session import Checks, Device, free_port, png_pixels, png_rows, wait_for  # noqa: E402,F401

LOOPBACK = "127.0.0.1"
WIFI_PEER = "127.0.0.2"
CORS = {
    "access-control-allow-origin": "*",
    "access-control-allow-methods": "GET, POST, PUT, DELETE",
    "access-control-allow-headers": "*",
}




# The small card of the storage and update scenarios: two partitions of 256 MiB, 4 KiB clusters.
EXT_SECTORS = 0x80000
CLUSTER = 4096


def small_card(device):
    """A card of 512 MiB: 256 MiB for "/bkp", 256 MiB for "/ext"."""
    card = device.card()
    for folder in ("bkp", "ext"):
        os.makedirs(os.path.join(card, folder), exist_ok=True)
    partition = {"sectors": EXT_SECTORS, "fs_type": "exfat", "label": "Korvane SD"}
    with open(os.path.join(card, "card.json"), "w") as f:
        json.dump({"card": {"kind": "mmc", "sectors": 2 * EXT_SECTORS}, "partitions": [partition, partition]}, f)


class WebDevice(Device):
    def __init__(self, board, firmware, env=None, **kwargs):
        self.http_port = free_port()
        super().__init__(board, firmware, env=dict(env or {}, KORVANE_HTTP_PORT=str(self.http_port)), **kwargs)

    def __enter__(self):
        super().__enter__()
        try:
            self.wait_http()
        except BaseException:
            super().__exit__(None, None, None)
            raise
        return self

    def wait_http(self, timeout=90):
        """Until the web server answers (after a start or a reset)."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                if self.request("GET", "/api/version", timeout=5)[0] == 200:
                    return
            except OSError:
                pass
            if time.monotonic() > deadline:
                raise TimeoutError("the web server never answered:\n" + self.log_tail())
            time.sleep(0.2)

    def request(self, method, path, body=None, headers=None, source=LOOPBACK, timeout=30):
        """One request on a connection of its own: (status, headers with lower-case names, body)."""
        conn = http.client.HTTPConnection(LOOPBACK, self.http_port, timeout=timeout, source_address=(source, 0))
        try:
            conn.request(method, path, body=body, headers=headers or {})
            response = conn.getresponse()
            data = response.read()
            return response.status, {k.lower(): v for k, v in response.getheaders()}, data
        finally:
            conn.close()

    def json(self, path, source=LOOPBACK, headers=None):
        import json
        status, _, body = self.request("GET", path, source=source, headers=headers)
        return status, (json.loads(body) if status == 200 else body)

    def curl(self, *args, source=LOOPBACK, timeout=60):
        """curl's output (head and body, `-i`) for a request on 127.0.0.1:port + the path in args."""
        command = ["curl", "-s", "-S", "-i", "--max-time", str(timeout), "--interface", source]
        command += [a.replace("URL", f"http://{LOOPBACK}:{self.http_port}") for a in args]
        return subprocess.run(command, capture_output=True, timeout=timeout + 10).stdout

    def connect(self, source=LOOPBACK, timeout=30):
        conn = socket.create_connection((LOOPBACK, self.http_port), timeout=timeout, source_address=(source, 0))
        return conn

    def ctl(self, **request):
        """A board command; its reply (raises when the board refuses)."""
        reply = self.control(request)
        if not reply.get("ok", False):
            raise RuntimeError(f"board refused {request}: {reply}")
        return reply

    def card_file(self, path):
        """The host path of a file of the firmware's "/ext"."""
        return self.card(os.path.join("ext", path))

    def failing_write(self, request):
        """`request()` while the card fails its next block write; afterwards waits until the card
        serves again (the drive is not ready for a moment after a failed write). Returns what
        `request` returned."""
        self.ctl(cmd="card", fail_write=0)
        try:
            return request()
        finally:
            self.ctl(cmd="card", fail_write=-1)
            with self.session() as cli:
                serving = wait_for(lambda: not any(line.startswith("Storage error: ")
                                                   for line in cli.run("storage stat /ext")), 30, 0.2)
            if not serving:
                raise RuntimeError("the card does not serve again after a failed write")

    def clock_ms(self):
        """The device's own clock, in milliseconds (never synchronised in a test, so not the host's)."""
        status, _, body = self.request("GET", "/api/time")
        return int(datetime.datetime.fromisoformat(json.loads(body)["timestamp"]).timestamp() * 1000)

    def reset(self):
        self.ctl(cmd="reset")
        time.sleep(0.5)
        self.wait_http()


class Raw:
    """A raw connection that reads responses one by one (pipelined ones too)."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode())

    def _fill(self, deadline):
        self.sock.settimeout(max(0.05, deadline - time.monotonic()))
        chunk = self.sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed")
        self.buffer += chunk

    def response(self, timeout=30):
        """(status, head text, body bytes), or None when the connection ends or nothing comes in
        time."""
        deadline = time.monotonic() + timeout
        try:
            while b"\r\n\r\n" not in self.buffer:
                self._fill(deadline)
            head, rest = self.buffer.split(b"\r\n\r\n", 1)
            head = head.decode(errors="replace")
            length = 0
            for line in head.split("\r\n")[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "content-length":
                    length = int(value.strip())
            self.buffer = rest
            while len(self.buffer) < length:
                self._fill(deadline)
        except (OSError, ConnectionError):
            return None
        body, self.buffer = self.buffer[:length], self.buffer[length:]
        return int(head.split(" ")[1]), head, body

    def close(self):
        self.sock.close()


def wait_ended(conn, timeout=60):
    """Seconds until the server ends the connection (close or reset), None when it does not in
    time. What still arrives is read and dropped."""
    start = time.monotonic()
    conn.settimeout(1)
    while time.monotonic() - start < timeout:
        try:
            if not conn.recv(65536):
                return time.monotonic() - start
        except socket.timeout:
            continue
        except OSError:
            return time.monotonic() - start
    return None


def point_updater_at(device, url):
    """Before the firmware starts: the updater's directory file at `url` rather than the update
    server's."""
    settings = device.card_file("apps_data/updater/settings.json")
    os.makedirs(os.path.dirname(settings), exist_ok=True)
    with open(settings, "w") as f:
        json.dump({"version": 1, "values": {"check_url": url}}, f)
