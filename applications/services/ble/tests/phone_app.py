"""The phone app's side of the Bluetooth LE bridge and state stream, played on the board's control
socket: the co-processor model's central connects (`ble_central`), writes "Uart Rx" and "Uart
Cnt" (`ble_write`) and collects what the device writes to "Uart Tx", "Uart Cnt" and "HM10 Tx"
(`ble_read`). No Bluetooth adapter is involved.

Python's http.client speaks through the bridge over a socket-like object:

    app = PhoneApp(device.control)
    app.connect()
    conn = app.http_connection()
    conn.request("GET", "/api/version")
    response = conn.getresponse()

A new connection of http.client is a new session of the bridge: the app writes 0 to "Uart Cnt"
and waits until the bridge announces session 1, so no byte of the new exchange goes to a
connection the server is closing.

The stream's "HM10 Tx" packets (num, count, size, 231 bytes) are put back together into states,
which `protoc --decode` turns into text against the device-state .proto files.
"""
import http.client
import io
import os
import struct
import subprocess
import time

CHUNK = 237
PACKET_DATA = 231


class PhoneApp:
    def __init__(self, control, proto_dir=None):
        """`control`: one request on the board's control socket, returning the parsed reply."""
        self.control = control
        self.proto_dir = proto_dir
        self.received = bytearray()
        self.sessions = []
        self.states = []
        self._decoded = {}
        self._packets = []
        self._opened = 0

    def connect(self, address=None, timeout=30):
        request = {"cmd": "ble_central", "action": "connect"}
        if address:
            request["address"] = address
        deadline = time.monotonic() + timeout
        while not self.control(request).get("ok"):
            if time.monotonic() > deadline:
                raise TimeoutError("the radio never advertised")
            time.sleep(0.2)

    def write(self, characteristic, data):
        reply = self.control({"cmd": "ble_write", "service": "nordic_uart", "characteristic": characteristic,
                              "data": bytes(data).hex()})
        if not reply.get("ok"):
            raise OSError(f"ble_write: {reply}")

    def send(self, data):
        for at in range(0, len(data), CHUNK):
            self.write(0, data[at:at + CHUNK])

    def poll(self):
        for value in self._read("nordic_uart", 1):
            self.received += value
        for value in self._read("nordic_uart", 2):
            self.sessions.append(struct.unpack("<I", value[:4])[0])
        for value in self._read("hm10_uart", 1):
            self._packet(value)

    def _read(self, service, characteristic):
        reply = self.control({"cmd": "ble_read", "service": service, "characteristic": characteristic})
        return [bytes.fromhex(value) for value in reply.get("writes", [])]

    def _packet(self, value):
        num, count, size = struct.unpack("<HHH", value[:6])
        if num == 0:
            self._packets = []
        self._packets.append(value[6:6 + size])
        if num + 1 == count and len(self._packets) == count:
            self.states.append(b"".join(self._packets))
            self._packets = []

    def wait_session(self, session, timeout=30):
        """Until "Uart Cnt" announces `session` after the announcements seen so far."""
        seen = len(self.sessions)
        deadline = time.monotonic() + timeout
        while session not in self.sessions[seen:]:
            if time.monotonic() > deadline:
                raise TimeoutError(f"no session {session} announced (saw {self.sessions})")
            time.sleep(0.02)
            self.poll()

    def new_session(self):
        """Every exchange after the first starts on a connection of its own."""
        self._opened += 1
        if self._opened == 1:
            return
        seen = len(self.sessions)
        self.write(2, b"\0\0\0\0")
        deadline = time.monotonic() + 30
        while 1 not in self.sessions[seen:]:
            if time.monotonic() > deadline:
                raise TimeoutError("the bridge announced no new session")
            time.sleep(0.02)
            self.poll()
        self.received.clear()

    def take(self, size, timeout):
        """Up to `size` bytes the device wrote to "Uart Tx", waiting for the first."""
        deadline = time.monotonic() + timeout
        while not self.received:
            self.poll()
            if self.received:
                break
            if time.monotonic() > deadline:
                raise TimeoutError("nothing arrived on Uart Tx")
            time.sleep(0.01)
        data = bytes(self.received[:size])
        del self.received[:size]
        return data

    def http_connection(self, timeout=30):
        return BridgeConnection(self, timeout)

    def decoded_states(self):
        """Each complete state so far as protoc's text."""
        self.poll()
        out = []
        for state in self.states:
            if state not in self._decoded:
                result = subprocess.run(
                    ["protoc", "--decode=ZUN.State.State", "-I", self.proto_dir,
                     os.path.join(self.proto_dir, "state.proto")],
                    input=state, capture_output=True, timeout=30)
                self._decoded[state] = result.stdout.decode(errors="replace") if result.returncode == 0 else None
            out.append(self._decoded[state])
        return out


class _Reader(io.RawIOBase):
    def __init__(self, app, timeout):
        self.app = app
        self.timeout = timeout

    def readable(self):
        return True

    def readinto(self, buffer):
        data = self.app.take(len(buffer), self.timeout)
        buffer[:len(data)] = data
        return len(data)


class BridgeSocket:
    """What http.client needs of a socket, over the bridge."""

    def __init__(self, app, timeout):
        self.app = app
        self.timeout = timeout
        app.new_session()

    def sendall(self, data):
        self.app.send(bytes(data))

    def makefile(self, mode, *args, **kwargs):
        return io.BufferedReader(_Reader(self.app, self.timeout))

    def close(self):
        pass


class BridgeConnection(http.client.HTTPConnection):
    def __init__(self, app, timeout):
        super().__init__("127.0.0.1", timeout=timeout)
        self.app = app

    def connect(self):
        self.sock = BridgeSocket(self.app, self.timeout)
