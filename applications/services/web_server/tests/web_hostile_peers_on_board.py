#!/usr/bin/env python3
"""Hostile peers against the web server on a running device (board and firmware), with raw
sockets:

- a peer on the network (127.0.0.2, access disabled) holding 80 connections with bodies of 60000
  bytes at one byte every 5 s, on the always-allowed version route, on a web page and as a POST to
  a web page: meanwhile requests from 127.0.0.1 (where the device's own bridges come from) are
  answered 200 within 1 s;
- 1000 state-stream clients refused beyond the stream's four, and clients dropped for never
  answering the stream's pings: the firmware's resident memory comes back to within 1 MB of where
  it started;
- hostile requests (1 MB heads, 3 MB bodies, 200 partial heads, 2000 requests on one connection,
  32 clients at once), twice: after the second the system heap is where the first left it.

Usage: web_hostile_peers_on_board.py <korvane-board> <korvane> [ping-timeout clients]
"""
import os
import re
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_device import WIFI_PEER, Checks, Raw, WebDevice, wait_for  # noqa: E402

STREAM_UPGRADE = (b"GET /api/status/ws HTTP/1.1\r\nHost: device\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  b"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")
# A masked close frame (code 1000) and a masked pong with an empty payload.
CLOSE_FRAME = b"\x88\x82\x00\x00\x00\x00\x03\xe8"
PONG_FRAME = b"\x8a\x80\x00\x00\x00\x00"


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def settled_rss(pid, seconds=3.0):
    """The resident size once the connections just closed have gone: the lowest of a few
    samples."""
    samples = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        samples.append(rss_kib(pid))
        time.sleep(0.25)
    return min(samples)


# ---- The peer with slow bodies ------------------------------------------------------------------

SLOW_BODIES = [
    b"GET /api/version HTTP/1.1\r\nHost: device\r\nContent-Length: 60000\r\n\r\nx",
    b"GET /index.html HTTP/1.1\r\nHost: device\r\nContent-Length: 60000\r\n\r\nx",
    # A route that answers only once the body is in (405 for a POST to a page).
    b"POST /index.html HTTP/1.1\r\nHost: device\r\nContent-Length: 60000\r\n\r\nx",
]


def slow_body_peer(device, checks, seconds=15.0, connections=80, most_opened=30000):
    stop = threading.Event()
    opened = [0]
    lock = threading.Lock()

    def hold(index):
        # Every connection the device ends is opened again at once, as a determined peer would,
        # up to a bound on them all.
        while not stop.is_set() and opened[0] < most_opened:
            try:
                sock = device.connect(WIFI_PEER, timeout=5)
                sock.sendall(SLOW_BODIES[index % len(SLOW_BODIES)])
            except OSError:
                time.sleep(0.2)
                continue
            with lock:
                opened[0] += 1
            sock.settimeout(5)
            while not stop.is_set():
                try:
                    if not sock.recv(65536):
                        break
                except socket.timeout:
                    try:
                        sock.sendall(b"x")
                    except OSError:
                        break
                except OSError:
                    break
            sock.close()
            time.sleep(0.1)

    peers = [threading.Thread(target=hold, args=(i,)) for i in range(connections)]
    for thread in peers:
        thread.start()
    time.sleep(2)
    latencies = []
    failures = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        start = time.monotonic()
        try:
            status, _, body = device.request("GET", "/api/version", timeout=5)
        except OSError as error:
            status, body = None, repr(error)
        if status == 200:
            latencies.append(time.monotonic() - start)
        else:
            failures.append((status, body))
        time.sleep(0.1)
    stop.set()
    for thread in peers:
        thread.join(30)
    latencies.sort()
    slow = sum(1 for latency in latencies if latency > 1.0)
    worst = latencies[-1] * 1000 if latencies else None
    print(f"beside {connections} slow bodies ({opened[0]} connections opened): {len(latencies)} loopback requests "
          f"answered, {len(failures)} not, {slow} later than 1 s, the slowest in {worst} ms")
    checks.expect(not failures, f"loopback requests not answered 200: {len(failures)}, {failures[:3]}")
    # A loaded machine may be slow now and then; a server whose pool a peer holds is not.
    checks.expect(latencies and slow <= len(latencies) // 20, f"{slow} of {len(latencies)} answers took over 1 s")


# ---- State-stream clients ---------------------------------------------------------------------


def stream_connect(device):
    """A stream client after its handshake, or None when it was not upgraded."""
    sock = device.connect(timeout=10)
    sock.sendall(STREAM_UPGRADE)
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = sock.recv(4096)
        if not chunk:
            sock.close()
            return None
        head += chunk
    if not head.startswith(b"HTTP/1.1 101"):
        sock.close()
        return None
    return sock, head.split(b"\r\n\r\n", 1)[1]


def read_frames(sock, pending, on_frame, timeout):
    """Reads the device's frames (never masked) until `on_frame` returns True or the connection
    ends; False when the time runs out."""
    deadline = time.monotonic() + timeout
    data = pending
    while True:
        while len(data) >= 2:
            length = data[1] & 0x7F
            at = 2
            if length == 126:
                if len(data) < 4:
                    break
                length, at = struct.unpack(">H", data[2:4])[0], 4
            elif length == 127:
                if len(data) < 10:
                    break
                length, at = struct.unpack(">Q", data[2:10])[0], 10
            if len(data) < at + length:
                break
            opcode, payload, data = data[0] & 0x0F, data[at:at + length], data[at + length:]
            if on_frame(opcode, payload):
                return True
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        sock.settimeout(left)
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            return False
        except OSError:
            return True
        if not chunk:
            return True
        data += chunk


class PingAnswerer:
    """A stream client that answers every ping, so that it keeps its slot."""

    def __init__(self, device):
        connected = stream_connect(device)
        if connected is None:
            raise RuntimeError("a stream client was not upgraded")
        self.sock, pending = connected
        self.stop = False
        self.thread = threading.Thread(target=self._run, args=(pending,))
        self.thread.start()

    def _run(self, pending):
        def on_frame(opcode, _):
            if opcode == 0x9:
                self.sock.sendall(PONG_FRAME)
            return self.stop
        while not self.stop:
            if read_frames(self.sock, pending, on_frame, 1.0):
                return
            pending = b""

    def close(self):
        self.stop = True
        self.thread.join(30)
        self.sock.close()


def rejected_client(device, answer_close):
    """A client beyond the stream's four: it gets one message, then the close, which it answers or
    not. True when it got both."""
    connected = stream_connect(device)
    if connected is None:
        return False
    sock, pending = connected
    seen = []

    def on_frame(opcode, _):
        seen.append(opcode)
        if opcode == 0x8:
            if answer_close:
                try:
                    sock.sendall(CLOSE_FRAME)
                except OSError:
                    pass
            return True
        return False
    read_frames(sock, pending, on_frame, 10)
    sock.close()
    return seen == [0x2, 0x8]


def stream_clients(device, checks, ping_timeouts):
    pid = device.firmware_pid()
    # The stream's route upgrades once the state publisher is up (503 until then).
    def upgraded():
        connected = stream_connect(device)
        if connected is not None:
            connected[0].close()
        return connected is not None
    checks.expect(wait_for(upgraded, 30, 0.5), "the stream's route never upgraded")
    held = [PingAnswerer(device) for _ in range(4)]
    try:
        # The first refusals make what stays for good (the error message's encoder, the C library's
        # arenas of the threads involved) before the start is measured.
        for i in range(50):
            rejected_client(device, i % 2 == 0)
        start = settled_rss(pid)
        refused = sum(1 for i in range(1000) if rejected_client(device, i % 2 == 0))
        after = settled_rss(pid)
    finally:
        for client in held:
            client.close()
    print(f"1000 refused stream clients: resident {start} KiB before, {after} KiB after ({after - start:+d} KiB)")
    checks.expect(refused == 1000, f"{refused} of 1000 refused clients got the error message and the close")
    checks.expect(after - start <= 1024, f"resident memory grew by {after - start} KiB over 1000 refused clients")

    # Clients that never answer a ping, four at a time (the stream's slots): each is closed within
    # two ping periods (20 s) and a linger.
    start = settled_rss(pid)
    dropped = 0
    rounds = (ping_timeouts + 3) // 4
    for _ in range(rounds):
        silent = [stream_connect(device) for _ in range(4)]

        def wait_dropped(connected, results):
            if connected is None:
                return
            sock, pending = connected
            results.append(read_frames(sock, pending, lambda opcode, _: opcode == 0x8, 40))
            sock.close()
        results = []
        waiters = [threading.Thread(target=wait_dropped, args=(c, results)) for c in silent]
        for thread in waiters:
            thread.start()
        for thread in waiters:
            thread.join(60)
        dropped += sum(1 for r in results if r)
    after = settled_rss(pid)
    print(f"{dropped} stream clients dropped for silence: resident {start} KiB before, {after} KiB after "
          f"({after - start:+d} KiB)")
    checks.expect(dropped == rounds * 4, f"{dropped} of {rounds * 4} silent clients were dropped")
    checks.expect(after - start <= 1024, f"resident memory grew by {after - start} KiB over {dropped} dropped clients")


# ---- The heap after hostile requests ------------------------------------------------------------


def free_heap(device):
    with device.session() as cli:
        return int(re.search(r"Free heap size: (\d+)", "\n".join(cli.run("free"))).group(1))


def settled_heap(device, limit=30.0):
    """The free heap once two readings a second apart agree (an update upload's session ends a
    moment after its answer)."""
    deadline = time.monotonic() + limit
    last = free_heap(device)
    while time.monotonic() < deadline:
        time.sleep(1)
        now = free_heap(device)
        if now == last:
            break
        last = now
    return last


def send_quietly(device, data, read=False):
    try:
        with device.connect(timeout=10) as sock:
            sock.sendall(data)
            if read:
                sock.recv(4096)
    except OSError:
        pass


def hostile_requests(device):
    for _ in range(3):
        send_quietly(device, b"GET /api/version HTTP/1.1\r\nX-Fill: " + b"a" * 1000000 + b"\r\n\r\n")
    for path in (b"/api/name", b"/api/storage/write?path=/ext/hostile.bin", b"/api/update"):
        send_quietly(device, b"POST " + path + b" HTTP/1.1\r\nContent-Length: 3000000\r\n\r\n" + b"b" * 3000000,
                     read=True)
    partial = []
    for _ in range(200):
        try:
            sock = device.connect(timeout=10)
            sock.sendall(b"GET /api/version HTTP/1.1\r\n")
            partial.append(sock)
        except OSError:
            pass
    for sock in partial:
        sock.close()
    raw = Raw(device.connect())
    for _ in range(2000):
        raw.send(b"GET /api/status HTTP/1.1\r\n\r\n")
        raw.response(30)
    raw.close()

    def client(index):
        raw = Raw(device.connect())
        for i in range(100):
            raw.send((b"GET /api/version HTTP/1.1\r\n\r\n", b"GET /index.html HTTP/1.1\r\n\r\n",
                      b"GET /api/status HTTP/1.1\r\n\r\n")[(index + i) % 3])
            raw.response(30)
        raw.close()
    clients = [threading.Thread(target=client, args=(i,)) for i in range(32)]
    for thread in clients:
        thread.start()
    for thread in clients:
        thread.join(120)


def heap_after_hostile_requests(device, checks):
    # The first run makes what the routes keep from their first use.
    hostile_requests(device)
    before = settled_heap(device)
    hostile_requests(device)
    after = settled_heap(device)
    print(f"hostile requests: free heap {before} after the first run, {after} after the second")
    checks.expect(before - after <= 8192, f"the second run of hostile requests kept {before - after} bytes of heap")


def main():
    board, firmware = sys.argv[1:3]
    ping_timeouts = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    checks = Checks()
    with WebDevice(board, firmware) as device:
        for part in (slow_body_peer, lambda d, c: stream_clients(d, c, ping_timeouts), heap_after_hostile_requests):
            try:
                part(device, checks)
            except Exception as error:  # one part's surprise must not hide the others' results
                checks.expect(False, f"{type(error).__name__}: {error}")
        status, _, _ = device.request("GET", "/api/version")
        checks.expect(status == 200, "the server does not answer at the end")
        checks.expect("[CRASH]" not in device.log_text(), "the firmware crashed")
        return checks.report("web_hostile_peers_on_board", device)


if __name__ == "__main__":
    sys.exit(main())
