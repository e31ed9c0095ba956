#!/usr/bin/env python3
"""The device-state stream on /api/status/ws of a running device (board and firmware), with
python3-websockets clients and raw sockets for the clients no library plays, the messages decoded
with protoc's Python modules of the device's schema:

- the stream: key, encoder and switch from the board as input updates; enabling twice; a text
  without "enable"; a message over 1 KiB; no state without "enable"; pings kept up, and a client that
  never answers them closed; a fifth client refused with an error message; 200 clients that come
  and go leaving every slot free; a burst of encoder steps and of brightness settings;
- the front display's frames: the still clock screen equal to GET /api/screen, silence while it
  stays still, the switch's wipe, the current picture for each client that enables;
- a client that stops reading: the others keep their pace, it is paused, the firmware's memory
  stays flat, and reading again it gets the latest values rather than all it missed;
- key mode: an upgrade from Wi-Fi without the token is refused and takes no slot;
- the Matter service's commissioning and fabric count, from the co-processor's reports.

Usage: status_stream_on_board.py <korvane-board> <korvane> <korvane-ctl> <folder of the *_pb2.py>
"""
import asyncio
import base64
import json
import os
import re
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_device import LOOPBACK, WIFI_PEER, Checks, WebDevice, wait_for  # noqa: E402

import websockets  # noqa: E402

STREAM = "/api/status/ws"
CLOCK_SETTINGS = "ext/apps_data/clock/settings.json"
MENU_SETTINGS = "ext/apps_data/apps_menu/settings.json"
# Latency from a name's request to its arrival; the benchmark measures the device's own target
# without the board and the scenario around it.
LATENCY_P99_MS = 250

state_pb2 = None
input_pb2 = None
error_pb2 = None
frame_pb2 = None
matter_pb2 = None


def rle_decode(data, block=3):
    out = bytearray()
    i = 0
    while i < len(data):
        op = data[i]
        i += 1
        if op & 0x80:
            n = op & 0x7F
            out += data[i:i + n * block]
            i += n * block
        else:
            out += data[i:i + block] * op
            i += block
    return bytes(out)


def picture(update):
    frame = update.frame
    return rle_decode(frame.data) if frame.encoding == frame_pb2.RUN_LENGTH else bytes(frame.data)


class Client:
    """A websockets client that keeps every message with its time of arrival."""

    def __init__(self, device, source=LOOPBACK, query=""):
        self.device = device
        self.source = source
        self.query = query
        self.messages = []
        self.ws = None
        self.reader = None
        self.closed_code = None

    async def open(self):
        self.ws = await websockets.connect(f"ws://{LOOPBACK}:{self.device.http_port}{STREAM}{self.query}",
                                           ping_interval=None, max_size=None, open_timeout=30,
                                           local_addr=(self.source, 0))
        self.reader = asyncio.create_task(self._read())
        return self

    async def _read(self):
        try:
            async for data in self.ws:
                state = state_pb2.State()
                state.ParseFromString(data)
                self.messages.append((time.monotonic(), state))
        except websockets.ConnectionClosed:
            pass
        self.closed_code = self.ws.close_code

    async def send(self, text):
        await self.ws.send(text)

    async def enable(self):
        """Asks for the stream and waits for its first message (the front display's picture)."""
        await self.send('{"enable": true}')
        return await self.wait(lambda m: True, 10)

    async def wait(self, match, timeout=10, after=0):
        """The first message from index `after` on that matches, or None."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for index in range(after, len(self.messages)):
                if match(self.messages[index][1]):
                    return self.messages[index]
            await asyncio.sleep(0.02)
        return None

    def updates(self, kind, after=0):
        return [(at, u) for at, s in self.messages[after:] for u in s.updates if u.WhichOneof("state") == kind]

    async def close(self):
        await self.ws.close()
        await self.reader


async def run_blocking(function, *args):
    return await asyncio.get_running_loop().run_in_executor(None, function, *args)


def ctl(device, ctl_path, *args):
    subprocess.run([ctl_path, "--dir", os.path.join(device.folder, "board"), *args], check=True,
                   capture_output=True, timeout=30)


def firmware_rss_kib(device):
    """The firmware's resident memory (the board's child process)."""
    board = device.process.pid
    for task in os.listdir(f"/proc/{board}/task"):
        with open(f"/proc/{board}/task/{task}/children") as f:
            for child in f.read().split():
                with open(f"/proc/{child}/status") as status:
                    for line in status:
                        if line.startswith("VmRSS:"):
                            return int(line.split()[1])
    return None


def free_heap(device):
    with device.session() as cli:
        for line in cli.run("free"):
            if line.startswith("Free heap size:"):
                return int(line.split(":")[1])
    return None


# ---- Raw WebSocket clients ----------------------------------------------------------------------

def raw_connect(device, rcvbuf=None):
    sock = socket.socket()
    if rcvbuf:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    sock.connect((LOOPBACK, device.http_port))
    sock.sendall((f"GET {STREAM} HTTP/1.1\r\nHost: {LOOPBACK}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    head = b""
    sock.settimeout(30)
    while b"\r\n\r\n" not in head:
        chunk = sock.recv(1)
        if not chunk:
            raise ConnectionError("closed during the handshake")
        head += chunk
    if not head.startswith(b"HTTP/1.1 101"):
        raise ConnectionError(head.decode(errors="replace"))
    return sock


def raw_frame(opcode, payload=b""):
    """A masked client frame."""
    mask = os.urandom(4)
    length = len(payload)
    head = bytes([0x80 | opcode])
    if length < 126:
        head += bytes([0x80 | length])
    else:
        head += bytes([0x80 | 126]) + struct.pack(">H", length)
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


class RawReader:
    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def frame(self, timeout):
        """(opcode, payload), or None when the connection ended or nothing came in time."""
        deadline = time.monotonic() + timeout
        try:
            while True:
                if len(self.buffer) >= 2:
                    length = self.buffer[1] & 0x7F
                    offset = 2
                    if length == 126:
                        if len(self.buffer) < 4:
                            length = None
                        else:
                            length = struct.unpack(">H", self.buffer[2:4])[0]
                            offset = 4
                    elif length == 127:
                        if len(self.buffer) < 10:
                            length = None
                        else:
                            length = struct.unpack(">Q", self.buffer[2:10])[0]
                            offset = 10
                    if length is not None and len(self.buffer) >= offset + length:
                        opcode = self.buffer[0] & 0x0F
                        payload = self.buffer[offset:offset + length]
                        self.buffer = self.buffer[offset + length:]
                        return opcode, payload
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.sock.settimeout(left)
                chunk = self.sock.recv(65536)
                if not chunk:
                    return None
                self.buffer += chunk
        except socket.timeout:
            return None
        except OSError:
            return None


def never_pongs(device):
    """Seconds until the device ends a connection that never answers its pings."""
    sock = raw_connect(device)
    reader = RawReader(sock)
    start = time.monotonic()
    pings = 0
    try:
        while time.monotonic() - start < 60:
            frame = reader.frame(60 - (time.monotonic() - start))
            if frame is None or frame[0] == 8:
                return time.monotonic() - start, pings
            if frame[0] == 9:
                pings += 1
        return None, pings
    finally:
        sock.close()


# ---- The scenarios ------------------------------------------------------------------------------

async def inputs(device, ctl_path, checks):
    client = await Client(device).open()
    checks.expect(await client.enable() is not None, "no first message after enabling")
    mark = len(client.messages)
    await run_blocking(ctl, device, ctl_path, "key", "key=ok", "action=click")
    await client.wait(lambda s: sum(u.WhichOneof("state") == "input" for u in s.updates) > 0, after=mark)
    await asyncio.sleep(1)
    buttons = [(u.input.button_event.button, u.input.button_event.action)
               for _, u in client.updates("input", mark) if u.input.WhichOneof("event") == "button_event"]
    checks.expect(buttons == [(input_pb2.OK, input_pb2.PRESS), (input_pb2.OK, input_pb2.RELEASE)],
                  f"Ok click: {buttons}")
    mark = len(client.messages)
    await run_blocking(ctl, device, ctl_path, "encoder", "steps=1")
    found = await client.wait(lambda s: any(u.input.WhichOneof("event") == "encoder_event" for u in s.updates),
                              after=mark)
    deltas = [u.input.encoder_event.delta for _, u in client.updates("input", mark)]
    checks.expect(found is not None and deltas == [1], f"one encoder step: {deltas}")
    await client.close()


async def smart_home(device, checks):
    """Commissioning as the co-processor's Matter side reports it: opened through the API, then
    completed by the controller (one fabric), then forgotten by a Matter factory reset."""
    ready = await run_blocking(wait_for, lambda: device.ctl(cmd="matter_status").get("ready"), 60)
    checks.expect(ready, "the co-processor's Matter stack never started")
    if not ready:
        return
    client = await Client(device).open()
    await client.enable()

    def matter_update(match):
        return lambda s: any(u.WhichOneof("state") == "matter" and match(u.matter) for u in s.updates)

    mark = len(client.messages)
    status, _, _ = await run_blocking(device.request, "POST", "/api/smart_home/pairing")
    checks.expect(status == 200, f"POST /api/smart_home/pairing answers {status}")
    await run_blocking(lambda: device.ctl(cmd="matter_commission", result="started"))
    started = await client.wait(matter_update(lambda m: m.HasField("state")
                                              and m.state.status == matter_pb2.STARTED), after=mark)
    checks.expect(started is not None, f"no STARTED update: {client.updates('matter', mark)}")
    mark = len(client.messages)
    await run_blocking(lambda: device.ctl(cmd="matter_commission", result="complete"))
    complete = await client.wait(matter_update(lambda m: m.fabric_count == 1
                                               and m.state.status == matter_pb2.COMPLETED_SUCCESSFULLY), after=mark)
    checks.expect(complete is not None, f"no completed update with one fabric: {client.updates('matter', mark)}")
    if complete is not None:
        # The status's time is the device's clock when the co-processor reported it.
        stamped = [u.matter.state.timestamp for u in complete[1].updates if u.WhichOneof("state") == "matter"]
        checks.expect(abs(stamped[-1] - complete[1].timestamp) < 5000,
                      f"status time {stamped[-1]} against the message's {complete[1].timestamp}")
    mark = len(client.messages)
    status, _, _ = await run_blocking(device.request, "DELETE", "/api/smart_home/pairing")
    checks.expect(status == 200, f"DELETE /api/smart_home/pairing answers {status}")
    forgotten = await client.wait(matter_update(lambda m: m.fabric_count == 0), after=mark)
    checks.expect(forgotten is not None, f"no update without fabrics: {client.updates('matter', mark)}")
    await client.close()


async def frames(device, ctl_path, checks):
    """The clock screen (still: no seconds, no blinking colons), the switch's wipe, and two
    clients that enable one after the other."""
    def set_clock():
        with device.session() as cli:
            # Far from a minute's change for the rest of this part.
            cli.run("date 2030-01-07T09:05:00Z")
    await run_blocking(set_clock)
    first = await Client(device).open()
    await first.enable()
    mark = len(first.messages)
    await run_blocking(ctl, device, ctl_path, "switch", "position=apps")
    found = await first.wait(lambda s: any(u.input.switch_event.position == input_pb2.APPS
                                           and u.input.WhichOneof("event") == "switch_event" for u in s.updates),
                             after=mark)
    checks.expect(found is not None, "switch apps gave no APPS update")
    # The wipe: changing frames about every 100 ms, until the clock stands. Fade and wipe move for
    # about half a second, five or six samples on an idle machine; a loaded one renders fewer of
    # its steps, so three pictures (one inside the motion) stand for "follows the wipe".
    await asyncio.sleep(3)
    wipe = [(at, picture(u)) for at, u in first.updates("frame", mark)]
    distinct = len(set(p for _, p in wipe))
    gaps = [b[0] - a[0] for a, b in zip(wipe, wipe[1:])]
    checks.expect(distinct >= 3, f"the wipe gave {distinct} different frames")
    checks.expect(all(gap > 0.05 for gap in gaps), f"frames closer than the 100 ms interval: {gaps}")
    checks.expect(all(len(p) == 72 * 16 * 3 for _, p in wipe), "a frame is not 72 x 16 RGB888")
    if wipe:
        last = wipe[-1][1]
        status, _, body = await run_blocking(device.request, "GET", "/api/screen?display=0")
        checks.expect(status == 200 and base64.b64decode(body[:-2]) == last,
                      "the still clock's frame differs from GET /api/screen?display=0")
        checks.expect(any(last), "the clock's frame is black")
    # Still: no frame for 5 s (heartbeats only).
    mark = len(first.messages)
    await asyncio.sleep(5.5)
    still = first.updates("frame", mark)
    checks.expect(not still, f"{len(still)} frames from a still screen")
    heartbeats = [s for _, s in first.messages[mark:] if not s.updates]
    checks.expect(len(heartbeats) >= 4, f"{len(heartbeats)} heartbeats in 5.5 s")
    # A second client gets the current picture at once; so does the first, again.
    second = await Client(device).open()
    started = time.monotonic()
    mark = len(first.messages)
    await second.send('{"enable": true}')
    got = await second.wait(lambda s: any(u.WhichOneof("state") == "frame" for u in s.updates), 5)
    checks.expect(got is not None and got[0] - started < 1.0, "the second client did not get the picture at once")
    if got is not None and wipe:
        checks.expect(picture([u for u in got[1].updates if u.WhichOneof("state") == "frame"][0]) == wipe[-1][1],
                      "the second client's picture is not the clock's")
    await asyncio.sleep(0.5)
    checks.expect(len(first.updates("frame", mark)) == 1, "the first client did not get the picture again, once")
    await first.close()
    await second.close()


async def stream_commands(device, checks):
    client = await Client(device).open()
    await client.send('{"enable": true}')
    await client.enable()
    mark = len(client.messages)
    await run_blocking(device.request, "POST", "/api/input?key=start")
    await asyncio.sleep(1.5)
    starts = [u for _, u in client.updates("input", mark) if u.input.button_event.button == input_pb2.START]
    checks.expect(len(starts) == 2, f"enabled twice: {len(starts)} Start updates instead of press and release")

    before = device.log_text().count("bad request")
    for text in ('{"enable": 1}', "hello", '{"other": true}', '["enable", true]'):
        await client.send(text)
    await asyncio.sleep(0.5)
    bad = device.log_text().count("bad request") - before
    checks.expect(bad == 4, f"{bad} 'bad request' lines for 4 texts without a boolean enable")
    checks.expect(re.search(r"\[E\]\[StatusStream\] .*bad request", device.log_text()) is not None,
                  "'bad request' is not an error of StatusStream")
    await client.send("x" * 2048)
    await asyncio.wait_for(client.reader, 10)
    checks.expect(client.closed_code == 1009, f"a 2 KiB text closed with {client.closed_code}")


async def slots(device, checks):
    """With the passive client and three others, a fifth is refused; then 200 come and go."""
    clients = [await Client(device).open() for _ in range(3)]
    for client in clients:
        await client.enable()
    fifth = await Client(device).open()
    await asyncio.wait_for(fifth.reader, 10)
    checks.expect(len(fifth.messages) == 1 and fifth.messages[0][1].HasField("error")
                  and fifth.messages[0][1].error.severity == error_pb2.FATAL
                  and fifth.messages[0][1].error.cause == error_pb2.RESOURCE_LIMIT
                  and not fifth.messages[0][1].updates,
                  f"the fifth client got {[str(s) for _, s in fifth.messages]}")
    checks.expect(fifth.closed_code is not None, "the fifth client was not closed")
    # The refusal reaches the client before its log line reaches the board's log on a loaded machine.
    for _ in range(200):
        if "No available websockets" in device.log_text():
            break
        await asyncio.sleep(0.05)
    checks.expect("No available websockets" in device.log_text(), "no 'No available websockets'")
    for client in clients:
        await client.close()

    # Come and go: connect, enable, drop (half of them without a close handshake).
    for cycle in range(200):
        ws = await websockets.connect(f"ws://{LOOPBACK}:{device.http_port}{STREAM}", ping_interval=None,
                                      open_timeout=30)
        await ws.send('{"enable": true}')
        if cycle % 2:
            ws.transport.abort()
        else:
            await ws.close()
    await asyncio.sleep(1)
    # Every slot is free again: three more beside the passive client, each streaming.
    again = [await Client(device).open() for _ in range(3)]
    for index, client in enumerate(again):
        checks.expect(await client.enable() is not None, f"client {index} after the cycles got nothing")
        checks.expect(not any(s.HasField("error") for _, s in client.messages), f"client {index} was refused")
    for client in again:
        await client.close()


async def bursts(device, checks):
    # Thirty encoder steps within a second, in a pattern whose order shows ("down" is +1 here),
    # sent as soon as a new client has its first message: its limiter's first window opened with
    # that message, so the second from it holds at most 11.
    client = await Client(device).open()
    checks.expect(await client.enable() is not None, "no first message after enabling")
    pattern = [1, 1, -1, 1, -1, -1, 1, 1, 1, -1] * 3
    started = time.monotonic()
    for index, delta in enumerate(pattern):
        await run_blocking(device.request, "POST", "/api/input?key=" + ("down" if delta > 0 else "up"))
        await asyncio.sleep(max(0, started + (index + 1) / 31 - time.monotonic()))
    checks.expect(time.monotonic() - started < 1.2, f"the steps took {time.monotonic() - started:.2f} s")
    await asyncio.sleep(2.5)
    deltas = [u.input.encoder_event.delta for _, u in client.updates("input")]
    checks.expect(deltas == pattern, f"encoder steps: {deltas}")
    if client.messages:
        # On the device's own timestamps: arrival times carry the network's and the client's delays,
        # which on a busy machine pull the window's twelfth message into the second. A little less
        # than the window, as the first message is stamped just after its window opened.
        first = client.messages[0][1].timestamp
        in_first_second = [s.timestamp - first for _, s in client.messages if s.timestamp < first + 950]
        checks.expect(len(in_first_second) <= 11, f"{len(in_first_second)} messages in the first second: "
                      f"{in_first_second} ms")
        carrying = [s for _, s in client.messages if any(u.WhichOneof("state") == "input" for u in s.updates)]
        checks.expect(len(carrying) < len(pattern), "the steps were not gathered into fewer messages")

    # Twenty brightness settings within a second: merged, the last one last.
    status, _, _ = await run_blocking(device.request, "POST", "/api/display/brightness?value=10")
    checks.expect(status == 200, f"POST /api/display/brightness answers {status}")
    if status != 200:
        await client.close()
        return
    await asyncio.sleep(1.5)
    mark = len(client.messages)
    levels = [5 * (i + 1) for i in range(20)]
    started = time.monotonic()
    for index, level in enumerate(levels):
        await run_blocking(device.request, "POST", f"/api/display/brightness?value={level}")
        await asyncio.sleep(max(0, started + (index + 1) / 21 - time.monotonic()))
    await asyncio.sleep(2.5)
    seen = [u.brightness.manual.brightness for _, u in client.updates("brightness", mark)]
    checks.expect(seen and seen[-1] == levels[-1], f"brightness: {seen}")
    checks.expect(len(seen) < len(levels), f"brightness settings were not merged: {seen}")
    checks.expect(seen == sorted(seen), f"brightness out of order: {seen}")
    await client.close()


async def slow_client(device, ctl_path, checks):
    """Three clients that read and one that stops: names change every 100 ms throughout, and the
    switch's wipe fills what the network holds for the stalled one within a second."""
    readers = [await Client(device).open() for _ in range(3)]
    for reader in readers:
        await reader.enable()
    stalled = await run_blocking(raw_connect, device, 1)
    stalled_reader = RawReader(stalled)
    stalled.sendall(raw_frame(1, b'{"enable": true}'))
    sent = {}

    async def names(count, tag):
        for i in range(count):
            name = f"{tag}{i}"
            sent[name] = time.monotonic()
            await run_blocking(set_name, device, name)
            await asyncio.sleep(max(0, sent[name] + 0.1 - time.monotonic()))

    def latencies(after_time):
        values = []
        for reader in readers:
            for at, u in reader.updates("device_name"):
                if u.device_name.name in sent and sent[u.device_name.name] >= after_time:
                    values.append((at - sent[u.device_name.name]) * 1000)
        return values

    def p99(values):
        return sorted(values)[min(len(values) - 1, int(len(values) * 0.99))] if values else float("inf")

    # All four read: the pace without a stalled client.
    reading = time.monotonic()
    read_task = asyncio.create_task(run_blocking(drain, stalled_reader, 6.5))
    await names(50, "a")
    pings = await read_task
    base = latencies(reading)
    # The stalled client answers the device's ping, then reads nothing for 12 s (the device pings
    # again after 10 s and gives up only 10 s after that).
    heap, rss = [], []
    await run_blocking(answer_one_ping, stalled, stalled_reader)
    stall = time.monotonic()
    await run_blocking(ctl, device, ctl_path, "switch", "position=settings")
    name_task = asyncio.create_task(names(110, "b"))
    while time.monotonic() - stall < 11:
        heap.append(await run_blocking(free_heap, device))
        rss.append(await run_blocking(firmware_rss_kib, device))
        await asyncio.sleep(1)
    await name_task
    # Once the wipe's frames are out, which share the readers' rate limit with the names.
    during = latencies(stall + 2.5)
    posted_during = sum(1 for n in sent if n.startswith("b"))
    # Reading again: what the network held, what was queued, then the latest values.
    received = await run_blocking(drain, stalled_reader, 3)
    names_seen = [n for n in received["names"]]
    print(f"slow client: readers' p99 {p99(base):.0f} ms alone, {p99(during):.0f} ms beside the stalled one; "
          f"the stalled one got {len(names_seen)} of {posted_during} names; heap {min(heap)}..{max(heap)}, "
          f"RSS {min(rss)}..{max(rss)} KiB; pings before {pings['pings']}")
    checks.expect(p99(base) <= LATENCY_P99_MS, f"readers' p99 {p99(base):.0f} ms")
    checks.expect(p99(during) <= LATENCY_P99_MS, f"readers' p99 beside a stalled client {p99(during):.0f} ms")
    readers_got = sum(1 for reader in readers for _, u in reader.updates("device_name")
                      if u.device_name.name.startswith("b"))
    checks.expect(readers_got >= 3 * posted_during * 0.8, f"readers got {readers_got} of {3 * posted_during} names")
    checks.expect(names_seen and names_seen[-1] == f"b{posted_during - 1}",
                  f"the stalled client's last name: {names_seen[-1:]} (latest b{posted_during - 1})")
    stalled_names = [n for n in names_seen if n.startswith("b")]
    checks.expect(len(stalled_names) < posted_during / 2,
                  f"the stalled client got a backlog: {len(stalled_names)} of {posted_during} names")
    checks.expect(max(heap) - min(heap) <= 32 * 1024, f"the firmware's heap moved: {heap}")
    checks.expect(max(rss) - min(rss) <= 2048, f"the firmware's memory grew: {rss} KiB")
    stalled.close()
    for reader in readers:
        await reader.close()


def set_name(device, name):
    status, _, body = device.request("POST", "/api/name", body=json.dumps({"name": name}),
                                     headers={"Content-Type": "application/json"})
    if status != 200:
        raise RuntimeError(f"POST /api/name {name}: {status} {body!r}")


def drain(reader, seconds):
    """Reads for `seconds`, answering pings: the names it saw and the pings."""
    seen = {"names": [], "pings": 0}
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        frame = reader.frame(deadline - time.monotonic())
        if frame is None:
            break
        opcode, payload = frame
        if opcode == 9:
            seen["pings"] += 1
            reader.sock.sendall(raw_frame(10, payload))
        elif opcode == 2:
            state = state_pb2.State()
            state.ParseFromString(payload)
            seen["names"] += [u.device_name.name for u in state.updates if u.WhichOneof("state") == "device_name"]
    return seen


def answer_one_ping(sock, reader):
    """Reads (and drops) until the device pings, and answers it."""
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        frame = reader.frame(deadline - time.monotonic())
        if frame is None:
            raise ConnectionError("no ping")
        if frame[0] == 9:
            sock.sendall(raw_frame(10, frame[1]))
            return


async def key_mode(device, checks):
    status, _, _ = await run_blocking(device.request, "POST", "/api/access?mode=key&key=1234")
    checks.expect(status == 200, f"key mode: {status}")
    for _ in range(6):
        try:
            client = await Client(device, WIFI_PEER).open()
            checks.expect(False, "an upgrade from Wi-Fi without the token was let in")
            await client.close()
        except websockets.InvalidStatusCode as refused:
            checks.expect(refused.status_code == 403, f"without the token: {refused.status_code}")
    clients = [await Client(device, WIFI_PEER, "?x-api-token=1234").open() for _ in range(4)]
    for index, client in enumerate(clients):
        first = await client.enable()
        checks.expect(first is not None and not first[1].HasField("error"), f"token client {index}: {first}")
    for client in clients:
        await client.close()
    await run_blocking(device.request, "POST", "/api/access?mode=disabled")


async def scenario(device, ctl_path, checks):
    # No "enable": pings answered (by the library), no state, for a minute; beside it a client
    # that never answers a ping.
    passive = await Client(device).open()
    passive_since = time.monotonic()
    never = asyncio.create_task(run_blocking(never_pongs, device))

    await inputs(device, ctl_path, checks)
    await stream_commands(device, checks)
    await smart_home(device, checks)
    ended, pings = await never
    print(f"a client that never answers pings: closed after {ended:.1f} s, {pings} ping(s)" if ended is not None
          else "a client that never answers pings: still open after 60 s")
    # Two ping periods of 10 s, and a little for a busy machine.
    checks.expect(ended is not None and ended <= 22, f"a client that never answers pings lasted {ended} s")
    checks.expect(pings >= 1, "the device never pinged")
    await slots(device, checks)
    await asyncio.sleep(max(0, passive_since + 61 - time.monotonic()))
    checks.expect(not passive.reader.done(), "the client without 'enable' was closed")
    checks.expect(not passive.messages, f"{len(passive.messages)} messages without 'enable'")
    await passive.close()

    await frames(device, ctl_path, checks)
    await bursts(device, checks)
    await slow_client(device, ctl_path, checks)
    await key_mode(device, checks)


def main():
    global state_pb2, input_pb2, error_pb2, frame_pb2, matter_pb2
    board, firmware, ctl_path, modules = sys.argv[1:5]
    sys.path.insert(0, modules)
    import error_pb2 as error_module
    import frame_pb2 as frame_module
    import input_pb2 as input_module
    import matter_pb2 as matter_module
    import state_pb2 as state_module
    state_pb2, input_pb2, error_pb2, frame_pb2 = state_module, input_module, error_module, frame_module
    matter_pb2 = matter_module

    checks = Checks()
    device = WebDevice(board, firmware)
    # The clock without seconds or blinking colons stands still; the applications' position opens it.
    for path, values in ((CLOCK_SETTINGS, {"show_date": True, "show_seconds": False, "blink_colons": False}),
                         (MENU_SETTINGS, {"active_application": "clock"})):
        os.makedirs(os.path.dirname(device.card(path)), exist_ok=True)
        with open(device.card(path), "w") as f:
            json.dump({"version": 1, "values": values}, f)
    with device:
        device.wait_desktop_settled()
        asyncio.run(scenario(device, ctl_path, checks))
        return checks.report("status stream", device)


if __name__ == "__main__":
    sys.exit(main())
