#!/usr/bin/env python3
"""The web server's limits and its connections on a running device (board and firmware), with raw
sockets and curl:

- malformed and oversized requests, each answered with its status, then a normal request answered
  and the card unchanged: a 9 KiB head, a broken request line, Content-Length "abc", two values and
  2^70, a body short of its length then silence (closed by 31 s), a 65 KiB name body read as 413 by
  a client still sending, a head at a byte a second (408 by 11 s, while 16 other clients go on: their
  99th percentile is reported), 200 such heads at once (a normal request is still answered), paths
  that leave the web user interface's folder, and name bodies that are no name;
- 1000 requests on one connection, three pipelined and answered in order, HTTP/1.0 closing, and 32
  clients with 200 mixed requests each.

Usage: web_limits_on_board.py <korvane-board> <korvane>
"""
import hashlib
import json
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_device import Checks, Raw, WebDevice, wait_ended  # noqa: E402

ASSETS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "assets")


def card_files(device):
    """Every file under the card's "/ext", with the digest of its content."""
    files = {}
    root = device.card("ext")
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, root)] = hashlib.sha256(f.read()).hexdigest()
    return files


# What the requests here could reach: the server's own files and the name's settings. Other
# services rewrite their files on their own (brightness follows the light), so elsewhere only
# files that appear or go count.
WATCHED = ("apps_data/web_server/", "apps_assets/web_server/", "apps_data/device_name/")


def changed_files(before, after):
    return sorted(path for path in set(before) | set(after)
                  if (path not in before or path not in after)
                  or (path.startswith(WATCHED) and before[path] != after[path]))


def normal_request_answered(device):
    status, _, body = device.request("GET", "/api/version", timeout=30)
    return status == 200 and body == b'{"api_semver":"19.0.0"}\n'


def one_shot(device, data, timeout=30):
    """Sends `data` on a new connection: (status or None, seconds until the server ended it)."""
    raw = Raw(device.connect())
    raw.send(data)
    answer = raw.response(timeout)
    ended = wait_ended(raw.sock, timeout)
    raw.close()
    return (answer[0] if answer else None), ended


def on_one_connection(device, data, timeout=30):
    """Sends `data`, then a normal request on the same connection: (status, the second answer's
    status)."""
    raw = Raw(device.connect())
    raw.send(data)
    answer = raw.response(timeout)
    raw.send(b"GET /api/version HTTP/1.1\r\n\r\n")
    second = raw.response(timeout)
    raw.close()
    return (answer[0] if answer else None), (second[0] if second else None)


def settled_card_files(device, quiet=2.0, limit=30.0):
    """The card's files once no file has appeared or gone for `quiet` seconds: services write
    their first settings files at boot on their own, and those are no request's doing."""
    deadline = time.monotonic() + limit
    files = card_files(device)
    stable_since = time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.25)
        now = card_files(device)
        if set(now) != set(files):
            files, stable_since = now, time.monotonic()
        elif time.monotonic() - stable_since >= quiet:
            break
    return files


def malformed(device, checks):
    before = settled_card_files(device)
    # The request is refused and the connection closes.
    cases = [
        ("9 KiB head", b"GET /api/version HTTP/1.1\r\nX-Fill: " + b"a" * 9216 + b"\r\n\r\n", 431),
        ("broken request line", b"GARBAGE\r\n\r\n", 400),
        ("request line without a version", b"GET /api/version\r\n\r\n", 400),
        ("Content-Length abc", b"POST /api/name HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400),
        ("two Content-Length values", b"POST /api/name HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400),
        ("Content-Length 2^70", b"POST /api/name HTTP/1.1\r\nContent-Length: 1180591620717411303424\r\n\r\n", 400),
    ]
    for what, data, want in cases:
        status, ended = one_shot(device, data)
        checks.expect(status == want, f"{what}: {status}, not {want}")
        checks.expect(ended is not None, f"{what}: the connection stayed open")
        checks.expect(normal_request_answered(device), f"after {what}: no answer")
    # A path that would leave the web user interface's folder: refused, never sent to storage;
    # the connection goes on.
    for path in (b"/../../../apps_data/web_server/access.json", b"/%2e%2e/x", b"/%2E%2E/x", b"/a/%2e%2e/%2e%2e/x",
                 b"/%00", b"/a%5cb"):
        statuses = on_one_connection(device, b"GET " + path + b" HTTP/1.1\r\n\r\n")
        checks.expect(statuses == (400, 200), f"{path}: {statuses}")
    # These answer and keep the connection.
    for body in ("{", "[]", '{"name":5}', "[" * 10000 + "]" * 10000):
        status, _, answer = device.request("POST", "/api/name", body=body)
        checks.expect((status, answer) == (400, b'{"error":"Bad Request"}\n'), f"name body {body[:20]!r}: {status}")
    status, _, _ = device.request("GET", "/apps_data/web_server/access.json")
    checks.expect(status == 404, f"a path beside the web folder: {status}")

    # 65 KiB of name, sent on while the answer comes: the client reads 413, not a reset.
    raw = Raw(device.connect())
    raw.send(b"POST /api/name HTTP/1.1\r\nContent-Length: 66560\r\n\r\n")
    sender = threading.Thread(target=lambda: _send_quietly(raw.sock, b"{" + b"x" * 66559))
    sender.start()
    answer = raw.response(30)
    sender.join()
    raw.close()
    checks.expect(answer is not None and answer[0] == 413 and answer[2] == b'{"error":"Payload Too Large"}\n',
                  f"65 KiB name: {answer}")
    checks.expect(normal_request_answered(device), "after the 65 KiB name: no answer")
    changed = changed_files(before, card_files(device))
    checks.expect(not changed, f"the card changed: {changed}")


def _send_quietly(sock, data):
    try:
        sock.sendall(data)
    except OSError:
        pass


def slow_heads(device, checks):
    """A body that stops, a head at a byte a second, 16 busy clients meanwhile, then 200 slow heads
    at once."""
    results = {}

    def stalled_body():
        raw = Raw(device.connect())
        raw.send(b"POST /api/name HTTP/1.1\r\nContent-Length: 20\r\n\r\n{\"na")
        results["stalled"] = wait_ended(raw.sock, 60)
        raw.close()

    def byte_a_second():
        sock = device.connect()
        start = time.monotonic()
        head = b"GET /api/version HTTP/1.1\r\nHost: device\r\nX-Slow: " + b"s" * 40 + b"\r\n\r\n"
        sock.settimeout(1)
        answer = b""
        for byte in head:
            try:
                sock.sendall(bytes([byte]))
                answer += sock.recv(4096)
                break
            except socket.timeout:
                continue
            except OSError:
                break
        results["slow"] = (answer.split(b" ")[1:2], time.monotonic() - start)
        sock.close()

    latencies = []
    failures = []
    stop = threading.Event()

    def busy_client():
        raw = Raw(device.connect())
        while not stop.is_set():
            start = time.monotonic()
            raw.send(b"GET /api/status/system HTTP/1.1\r\nHost: device\r\n\r\n")
            answer = raw.response(30)
            if answer is None or answer[0] != 200:
                failures.append(answer)
                break
            latencies.append(time.monotonic() - start)
            time.sleep(0.02)
        raw.close()

    threads = [threading.Thread(target=stalled_body), threading.Thread(target=byte_a_second)]
    busy = [threading.Thread(target=busy_client) for _ in range(16)]
    for thread in threads + busy:
        thread.start()
    threads[1].join(60)
    stop.set()
    for thread in busy:
        thread.join(60)
    threads[0].join(60)

    status, seconds = results.get("slow", ([], None))
    checks.expect(status == [b"408"] and seconds is not None and 9 <= seconds <= 11.5,
                  f"a head at a byte a second: {status} after {seconds}")
    checks.expect(results.get("stalled") is not None and 29 <= results["stalled"] <= 31.5,
                  f"a body short of its length: closed after {results.get('stalled')} s")
    checks.expect(not failures and len(latencies) > 100, f"busy clients: {len(latencies)} answers, {failures[:3]}")
    if latencies:
        latencies.sort()
        p99 = latencies[int(len(latencies) * 0.99) - 1] * 1000
        print(f"16 clients beside a slow head: {len(latencies)} requests, p99 {p99:.1f} ms (target under 50 ms)")
        # A loaded machine may be slower than the target; a server that stalls is not.
        checks.expect(p99 < 1000, f"busy clients' p99 {p99:.1f} ms")

    # 200 slow heads at once: each new one pushes the oldest out, and a normal request gets through.
    slow = []
    for _ in range(200):
        try:
            sock = device.connect()
            sock.sendall(b"GET /api/version HTTP/1.1\r\n")
            slow.append(sock)
        except OSError:
            pass
    start = time.monotonic()
    answered = normal_request_answered(device)
    took = time.monotonic() - start
    print(f"a normal request beside 200 slow heads: answered in {took * 1000:.0f} ms (target within 1 s)")
    checks.expect(answered and took < 5, f"a request beside 200 slow heads: {answered} after {took:.2f} s")
    for sock in slow:
        sock.close()


def connections(device, checks):
    # 1000 requests on one connection.
    raw = Raw(device.connect())
    for i in range(1000):
        raw.send(b"GET /api/version HTTP/1.1\r\nHost: device\r\n\r\n")
        answer = raw.response(30)
        if answer is None or answer[2] != b'{"api_semver":"19.0.0"}\n':
            checks.expect(False, f"keep-alive request {i}: {answer}")
            break
    raw.close()

    # Three pipelined, answered in order.
    raw = Raw(device.connect())
    raw.send(b"GET /api/version HTTP/1.1\r\n\r\nGET /api/name HTTP/1.1\r\n\r\n"
             b"POST /api/input?key=x HTTP/1.1\r\nContent-Length: 0\r\n\r\n")
    answers = [raw.response(30) for _ in range(3)]
    raw.close()
    checks.expect([a[0] if a else None for a in answers] == [200, 200, 400]
                  and answers[0][2].startswith(b'{"api_semver"') and answers[1][2].startswith(b'{"name"'),
                  f"pipelined: {answers}")

    # HTTP/1.0 closes after its answer.
    raw = Raw(device.connect())
    raw.send(b"GET /api/version HTTP/1.0\r\n\r\n")
    answer = raw.response(30)
    checks.expect(answer is not None and answer[0] == 200 and "Connection: close" in answer[1], f"1.0: {answer}")
    checks.expect(wait_ended(raw.sock, 30) is not None, "HTTP/1.0 stayed open")
    raw.close()

    # 32 clients, 200 mixed requests each.
    with open(os.path.join(ASSETS, "www", "index.html"), "rb") as f:
        page = f.read()
    mixed = [
        (b"GET /api/version HTTP/1.1\r\n\r\n", 200, lambda b: b == b'{"api_semver":"19.0.0"}\n'),
        (b"GET /api/status HTTP/1.1\r\n\r\n", 200, lambda b: json.loads(b)["system"]["api_semver"] == "19.0.0"),
        (b"GET /index.html HTTP/1.1\r\n\r\n", 200, lambda b: b == page),
        (b"GET /api/time HTTP/1.1\r\n\r\n", 200, lambda b: b.startswith(b'{"timestamp":"')),
        (b"GET /api/nothing HTTP/1.1\r\n\r\n", 400, lambda b: True),
        (b"GET /nothing.css HTTP/1.1\r\n\r\n", 404, lambda b: True),
        (b"POST /api/name HTTP/1.1\r\nContent-Length: 1\r\n\r\n{", 400, lambda b: True),
    ]
    errors = []

    def client(index):
        raw = Raw(device.connect())
        for i in range(200):
            request, status, check = mixed[(index + i) % len(mixed)]
            raw.send(request)
            answer = raw.response(60)
            if answer is None or answer[0] != status or not check(answer[2]):
                errors.append((index, i, answer))
                break
        raw.close()
    start = time.monotonic()
    threads = [threading.Thread(target=client, args=(i,)) for i in range(32)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(300)
    print(f"32 clients x 200 mixed requests: {time.monotonic() - start:.1f} s")
    checks.expect(not errors, f"mixed requests: {errors[:3]}")


def main():
    board, firmware = sys.argv[1:3]
    checks = Checks()
    with WebDevice(board, firmware) as device:
        for part in (malformed, connections, slow_heads):
            try:
                part(device, checks)
            except Exception as error:  # one part's surprise must not hide the others' results
                checks.expect(False, f"{part.__name__}: {type(error).__name__}: {error}")
        checks.expect(normal_request_answered(device), "the server does not answer at the end")
        checks.expect("[CRASH]" not in device.log_text(), "the firmware crashed")
        return checks.report("web_limits_on_board", device)


if __name__ == "__main__":
    sys.exit(main())
