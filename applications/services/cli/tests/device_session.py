"""A running device (board and firmware in a board folder of their own) and sessions on its TCP
command line, for the scripts that test commands the way a user or a script meets them.

    with Device(board, firmware) as device:
        with device.session() as cli:
            lines = cli.run("storage list /")
        device.card("ext/a.txt")  # the host path of a file on the card

A session collects what arrives until the next prompt; `lines` drops colour codes and line ends.
"""
import json
import math
import os
import random
import re
import shutil
import socket
import subprocess
import struct
import tempfile
import time
import wave
import zlib

PROMPT = b">: "


def free_port():
    """A port for a server another process will open. It is taken below the kernel's range of
    ports for outgoing connections: a port the kernel hands out from that range could become
    some client's local port before the server binds it (with tests running side by side, a
    matter of time), and the server would find it in use."""
    low, _ = local_port_range()
    candidates = list(range(max(1024, low - 12000), low))
    for port in random.sample(candidates, min(len(candidates), 64)):
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def local_port_range():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(v) for v in f.read().split())
            return low, high
    except (OSError, ValueError):
        return 32768, 60999


def lines_of(data):
    text = re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", data.decode(errors="replace"))
    return [line.rstrip("\r") for line in text.replace("\r\n", "\n").split("\n")]


class Session:
    def __init__(self, conn):
        self.conn = conn
        self.buffer = b""

    def read_until(self, marker, timeout=30):
        deadline = time.monotonic() + timeout
        while marker not in self.buffer:
            if time.monotonic() > deadline:
                raise TimeoutError(f"no {marker!r} in {self.buffer!r}")
            self.conn.settimeout(max(0.1, deadline - time.monotonic()))
            chunk = self.conn.recv(65536)
            if not chunk:
                raise ConnectionError(f"closed before {marker!r}: {self.buffer!r}")
            self.buffer += chunk
        index = self.buffer.index(marker) + len(marker)
        data, self.buffer = self.buffer[:index], self.buffer[index:]
        return data

    def read_exactly(self, count, timeout=30):
        deadline = time.monotonic() + timeout
        while len(self.buffer) < count:
            if time.monotonic() > deadline:
                raise TimeoutError(f"{len(self.buffer)} of {count} bytes")
            self.conn.settimeout(max(0.1, deadline - time.monotonic()))
            chunk = self.conn.recv(65536)
            if not chunk:
                raise ConnectionError(f"closed after {len(self.buffer)} of {count} bytes")
            self.buffer += chunk
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def wait_closed(self, timeout=60):
        """Reads until the device closes the connection (a reboot, an exit)."""
        deadline = time.monotonic() + timeout
        while True:
            if time.monotonic() > deadline:
                raise TimeoutError("the connection stays open")
            self.conn.settimeout(max(0.1, deadline - time.monotonic()))
            try:
                chunk = self.conn.recv(65536)
            except ConnectionResetError:
                return
            if not chunk:
                return
            self.buffer += chunk

    def send(self, data):
        self.conn.sendall(data if isinstance(data, bytes) else data.encode())

    def run_raw(self, command, timeout=30):
        """Sends the command line and returns what arrives up to the next prompt."""
        self.send(command + "\r")
        return self.read_until(PROMPT, timeout)

    def run(self, command, timeout=30):
        return lines_of(self.run_raw(command, timeout))

    def close(self):
        self.conn.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        try:
            self.send("exit\r")
        except OSError:
            pass
        self.close()


def png_pixels(path):
    """(width, height, channels, rows) of a non-interlaced 8- or 16-bit PNG; a 16-bit one's rows
    hold each sample as two bytes, high byte first."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
            sample_bytes = body[8] // 8
            channels = {0: 1, 2: 3, 4: 2, 6: 4}[body[9]]
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    pixel = channels * sample_bytes
    stride = width * pixel
    rows, prev, p = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[p], bytearray(raw[p + 1:p + 1 + stride])
        p += 1 + stride
        for i in range(stride):
            a = line[i - pixel] if i >= pixel else 0
            b = prev[i]
            c = prev[i - pixel] if i >= pixel else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, channels, rows


def png_lit(path):
    """The PNG as rows of 0/1: which pixels are lit at all."""
    width, height, channels, rows = png_pixels(path)
    return [[1 if any(row[x * channels:x * channels + min(channels, 3)]) else 0 for x in range(width)]
            for row in rows]


def lit_alike(a, b, tolerance=6):
    """Two lit maps of one size that differ in at most `tolerance` pixels: the faintest edges of
    the small fonts come and go with the brightness."""
    if len(a) != len(b) or any(len(x) != len(y) for x, y in zip(a, b)):
        return False
    return sum(p != q for x, y in zip(a, b) for p, q in zip(x, y)) <= tolerance


def settled(picture_of, timeout=10):
    """The picture once two samples 0.4 s apart agree (animations have ended), or the last one
    after `timeout` seconds."""
    previous = picture_of()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        time.sleep(0.4)
        current = picture_of()
        if current == previous:
            return current
        previous = current
    return previous


def png_rows(path):
    """The rows of the PNG's first channel (the grey level of the board's OLED picture)."""
    width, height, channels, rows = png_pixels(path)
    return [list(row[::channels]) for row in rows]


def png_is_black(path, width=None):
    """True when every pixel of the PNG (of its first `width` columns) is zero."""
    return not any(any(row[:width]) for row in png_rows(path))


def png_bytes(rows, channels):
    """A non-interlaced 8-bit PNG of `rows` (lists of samples, `channels` per pixel: 1 grey, 3
    RGB), for pictures a test puts on the card."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    width, height = len(rows[0]) // channels, len(rows)
    header = struct.pack(">IIBBBBB", width, height, 8, {1: 0, 3: 2}[channels], 0, 0, 0)
    data = b"".join(b"\0" + bytes(row) for row in rows)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(data)) + chunk(b"IEND", b"")


def tone(seconds, frequency=600, amplitude=12000):
    """A sound file (".snd": 16-bit little-endian mono at 44.1 kHz) holding a sine."""
    count = int(44100 * seconds)
    return struct.pack(f"<{count}h", *(int(amplitude * math.sin(2 * math.pi * frequency * i / 44100))
                                       for i in range(count)))


def samples_of(sound):
    """The samples of a sound file's bytes."""
    return struct.unpack(f"<{len(sound) // 2}h", sound)


def faded_in(samples, volume=1.0):
    """What the audio service sends for a sound file's samples at `volume`: it starts with a
    fade-in of 100/4410 a sample."""
    return [round(sample * min(100 * i, 4410) / 4410 * volume) for i, sample in enumerate(samples)]


def wait_for(condition, timeout=10.0, step=0.05):
    """True once `condition()` is, false when it is still not after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()


def confirm_first_start(board_dir):
    """Marks the card of the board folder `board_dir` as that of a device its owner has confirmed,
    so that "Power On" gives way to the switch's application as soon as the desktop asks, instead
    of keeping the first-start animation up until a key is pressed."""
    marker = os.path.join(board_dir, "card", "ext", "apps_data", "power_on", "done.txt")
    os.makedirs(os.path.dirname(marker), exist_ok=True)
    open(marker, "wb").close()


def board_control(path, request, timeout=None):
    """One request on the board's control socket at `path`; the parsed reply."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(timeout)
        s.connect(path)
        s.sendall((json.dumps(request) + "\n").encode())
        reply = b""
        while not reply.endswith(b"\n"):
            chunk = s.recv(65536)
            if not chunk:
                break
            reply += chunk
    return json.loads(reply)


class Device:
    def __init__(self, board, firmware, fresh_card=False, in_board_folder=False, env=None):
        """`fresh_card`: the card as it comes, never confirmed; otherwise a confirmed one.
        `in_board_folder`: board and firmware run with the board folder as working folder. `env`:
        more variables for board and firmware. The web server and the command line get free ports
        of their own unless `env` names them: devices of tests running side by side never meet on
        port 80 or 23."""
        self.board = board
        self.firmware = firmware
        self.in_board_folder = in_board_folder
        self.env = dict({"KORVANE_HTTP_PORT": str(free_port())}, **(env or {}))
        self.folder = tempfile.mkdtemp(prefix="korvane_device_")
        self.port = int(self.env["KORVANE_CLI_PORT"]) if "KORVANE_CLI_PORT" in self.env else free_port()
        self.process = None
        self.final_log = None
        if not fresh_card:
            confirm_first_start(os.path.join(self.folder, "board"))

    def __enter__(self):
        self.log = open(os.path.join(self.folder, "board.log"), "wb")
        env = dict(os.environ, **dict(self.env, KORVANE_CLI_PORT=str(self.port)))
        board_dir = os.path.join(self.folder, "board")
        if self.in_board_folder:
            os.makedirs(board_dir, exist_ok=True)
        self.process = subprocess.Popen(
            [self.board, "--dir", board_dir, "--firmware", self.firmware],
            stdout=self.log, stderr=subprocess.STDOUT, env=env, cwd=board_dir if self.in_board_folder else None)
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=30)
        self.log.close()
        # Kept so that a report written after the device is gone can still show its log.
        self.final_log = self.log_text()
        shutil.rmtree(self.folder, ignore_errors=True)

    def card(self, path=""):
        return os.path.join(self.folder, "board", "card", path)

    def session(self, timeout=60):
        """Connects once the firmware listens and reads up to the first prompt.

        A firmware on its way out of a reboot may still accept a connection and then drop it
        before any prompt: that one is given up and the next firmware is waited for."""
        deadline = time.monotonic() + timeout
        while True:
            conn = None
            try:
                conn = socket.create_connection(("127.0.0.1", self.port), timeout=5)
                session = Session(conn)
                session.read_until(PROMPT, max(0.1, deadline - time.monotonic()))
                return session
            except OSError:
                if conn is not None:
                    conn.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)

    def http_get(self, path, timeout=60):
        """The body of a GET on the device's web server. The server starts listening some time
        after the command line does: a refused connection is tried again until `timeout`."""
        import http.client
        deadline = time.monotonic() + timeout
        while True:
            conn = http.client.HTTPConnection("127.0.0.1", int(self.env["KORVANE_HTTP_PORT"]), timeout=10)
            try:
                conn.request("GET", path)
                return conn.getresponse().read()
            except ConnectionRefusedError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)
            finally:
                conn.close()

    def control(self, request):
        """One request on the board's control socket; the parsed reply."""
        return board_control(os.path.join(self.folder, "board", "control.sock"), request)

    def click(self, key, hold_ms=0):
        """A click of `key`; true when the board took it. A short click sends press and release at
        once: with the release held back even 50 ms, a loaded machine can deliver it past the
        firmware's long-press time, and the click turns into a long press."""
        return self.control({"cmd": "key", "key": key, "action": "click", "hold_ms": hold_ms}).get("ok", False)

    def amplifier_quiet(self, timeout=60):
        """Waits until the amplifier is off, or on (a holder keeps it so) with nothing arriving
        for 2 s: the sounds of the application that runs have ended."""
        last = {"frames": None, "since": time.monotonic()}

        def quiet():
            state = self.control({"cmd": "amplifier"})
            if state["frames"] != last["frames"]:
                last.update(frames=state["frames"], since=time.monotonic())
            return not state["on"] or time.monotonic() - last["since"] > 2.0
        return wait_for(quiet, timeout, 0.1)

    def heard(self, action, timeout=20):
        """The samples the amplifier received for `action`, once nothing more arrives for a second.
        Its capture starts anew each time it powers up (the board logs each) and holds what it
        receives back to back."""
        powered_up = r"amplifier: on after"
        ons = len(re.findall(powered_up, self.log_text()))
        before = self.control({"cmd": "amplifier"})
        action()
        last, since = None, time.monotonic()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            frames = self.control({"cmd": "amplifier"})["frames"]
            if frames != last:
                last, since = frames, time.monotonic()
            elif time.monotonic() - since > 1.0:
                break
            time.sleep(0.1)
        if len(re.findall(powered_up, self.log_text())) > ons:
            start = 0
        elif before["on"]:
            start = before["frames"]
        else:
            return []
        with wave.open(self.control({"cmd": "amplifier"})["capture"], "rb") as w:
            data = w.readframes(w.getnframes())
        samples = struct.unpack(f"<{len(data) // 2}h", data)[start:]
        if start > 0:
            # The amplifier stayed on (another holder kept it so) and received silence until the
            # action's sound began, with the first sample of its fade-in, a zero.
            first = next((i for i, sample in enumerate(samples) if sample != 0), len(samples))
            samples = samples[max(first - 1, 0):]
        return samples

    def log_text(self):
        if self.final_log is not None:
            return self.final_log
        with open(os.path.join(self.folder, "board.log"), errors="replace") as f:
            return f.read()

    def firmware_pid(self):
        """The firmware's process id (the board's child process), or None while there is none."""
        board = self.process.pid
        for task in os.listdir(f"/proc/{board}/task"):
            with open(f"/proc/{board}/task/{task}/children") as f:
                for child in f.read().split():
                    return int(child)
        return None

    def log_tail(self, count=40):
        return "".join(self.log_text().splitlines(keepends=True)[-count:])

    def wait_desktop_settled(self, timeout=60):
        """Waits until the desktop has handled the board's first switch report: it starts (or
        fails to start) the position's application, which replaces anything opened before.
        Tests that open applications themselves call this first."""
        settled = re.compile(r"\[Loader\].*(Starting (?!Power On\b|autorun)|Status \[\d+\]: Application )")
        deadline = time.monotonic() + timeout
        while not any(settled.search(line) for line in self.log_text().splitlines()):
            if time.monotonic() > deadline:
                raise TimeoutError("the desktop never started the switch position's application")
            time.sleep(0.05)


class Checks:
    """Collects failures instead of stopping at the first."""

    def __init__(self):
        self.failures = []

    def expect(self, condition, message):
        if not condition:
            self.failures.append(message)

    def lines(self, what, lines, wanted=(), unwanted=()):
        for pattern in wanted:
            self.expect(any(re.search(pattern, line) for line in lines),
                        f"{what}: no line matches {pattern!r}\n" + "\n".join(lines))
        for pattern in unwanted:
            self.expect(not any(re.search(pattern, line) for line in lines),
                        f"{what}: a line matches {pattern!r}\n" + "\n".join(lines))

    def report(self, name, device=None):
        for failure in self.failures:
            print("FAIL:", failure)
        if self.failures:
            if device is not None:
                print("--- board and firmware\n" + device.log_tail())
            return 1
        print(f"{name}: as expected")
        return 0
