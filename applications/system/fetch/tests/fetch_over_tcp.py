#!/usr/bin/env python3
"""The "fetch" command over the TCP command line of a running device (board and firmware),
against the download tests' server on loopback: the usage, the console form of a response, the
progress line in bytes, in kB and without a size, HTTPS with the card's bundle, and the failures.

Usage: fetch_over_tcp.py <korvane-board> <korvane> <fetch_server.py>
"""
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "services", "cli", "tests"))
from device_session import Checks, Device  # noqa: E402

SAVED = r"^File successfully saved to "
NOT_SAVED = r"^Error: Failed to save file to "


class Server:
    def __init__(self, script):
        self.folder = tempfile.mkdtemp(prefix="fetch_server_")
        self.process = subprocess.Popen([sys.executable, script, self.folder], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE)
        self.ports = json.loads(self.process.stdout.readline())

    def url(self, listener, path, scheme=True):
        prefix = ("http://" if listener == "http" else "https://") if scheme else ""
        return f"{prefix}localhost:{self.ports[listener]}{path}"

    def put(self, name, data):
        with open(os.path.join(self.folder, "files", name), "wb") as f:
            f.write(data)

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)
        shutil.rmtree(self.folder, ignore_errors=True)


def last_progress(lines):
    """The last state of the progress line, which rewrites itself after each carriage return."""
    shown = [part for line in lines for part in line.split("\r") if part.startswith("Downloaded:")]
    return shown[-1] if shown else ""


def read(device, path):
    try:
        with open(device.card(path), "rb") as f:
            return f.read()
    except OSError:
        return None


def usage(cli, checks):
    checks.lines("fetch", cli.run("fetch"), [
        r"^Usage:$",
        r"^\tfetch <url> \[path\]\t : url - http\[s\]://example\.com\[:port\], path - /ext or /bkp /local file path to "
        r"save response$"])


def console(cli, server, checks):
    body = b"one\x00two\tthree\nfour\rfive\x0f\x10~\xff end"
    server.put("console.bin", body)
    raw = cli.run_raw("fetch " + server.url("http", "/files/console.bin", scheme=False))
    checks.expect(b"HTTP/1.0 200 OK\r\n" in raw, f"the head on the console: {raw!r}")
    checks.expect(b"Content-Length: %d\r\n" % len(body) in raw, f"the head's length: {raw!r}")
    checks.expect(b"one [00] two [09] three\nfour\rfive [0f] \x10~\xff end" in raw, f"the body's bytes: {raw!r}")

    raw = cli.run_raw("fetch " + server.url("http", "/files/nothing.bin"))
    checks.expect(b"HTTP/1.0 404 Not Found\r\n" in raw and b"404 Not Found</body>" in raw, f"a 404's page: {raw!r}")
    checks.expect(re.search(rb"</html>\n.*Error: \x1b\[0mHTTP status 404\r\n", raw, re.S) is not None,
                  f"the status error after the page: {raw!r}")


def to_file(cli, device, server, checks):
    small = random.Random(1).randbytes(1000)
    server.put("small.bin", small)
    lines = cli.run("fetch " + server.url("http", "/files/small.bin") + " /ext/dl/small.bin")
    checks.lines("1000 bytes", lines, [SAVED + r"/ext/dl/small\.bin$"])
    checks.expect(re.search(r"\[100%\] \[=+\] +[0-9.]+ kB/s, 1000B/1000B", last_progress(lines)) is not None,
                  "1000 bytes: the last progress line in bytes\n" + "\n".join(lines))
    checks.expect(read(device, "ext/dl/small.bin") == small, "1000 bytes: the file")

    large = random.Random(2).randbytes(3_000_000)
    server.put("large.bin", large)
    lines = cli.run("fetch " + server.url("https", "/files/large.bin") + " /ext/dl/large.bin", timeout=120)
    checks.lines("3 MB over HTTPS", lines, [SAVED + r"/ext/dl/large\.bin$"])
    checks.expect(re.search(r"\[100%\] \[====================\] +[0-9.]+ kB/s, 2929kB/2929kB", last_progress(lines)),
                  "3 MB: the last progress line in kB\n" + "\n".join(lines))
    checks.expect(read(device, "ext/dl/large.bin") == large, "3 MB: the file")

    lines = cli.run("fetch " + server.url("http", "/nolength/large.bin") + " /ext/dl/nolength.bin", timeout=120)
    checks.lines("no length", lines, [SAVED + r"/ext/dl/nolength\.bin$"])
    checks.expect(re.search(r"^Downloaded: +[0-9.]+kB/s, Total: 2929kB", last_progress(lines)),
                  "no length: the Total form\n" + "\n".join(lines))
    checks.expect(read(device, "ext/dl/nolength.bin") == large, "no length: the file")


def failures(cli, device, server, checks):
    checks.lines("outside the partitions", cli.run("fetch " + server.url("http", "/files/small.bin") + " /int/small.bin"),
                 [r"^Error: Failed to open file /int/small\.bin$"], [SAVED, r"Downloaded:"])

    with open(device.card("ext/dl/old.bin"), "wb") as f:
        f.write(b"an earlier file")
    lines = cli.run("fetch " + server.url("http", "/close/large.bin") + " /ext/dl/old.bin", timeout=120)
    checks.lines("closed midway", lines, [r"Error: Connection closed before the whole body arrived$",
                                          NOT_SAVED + r"/ext/dl/old\.bin$"], [SAVED])
    checks.expect(read(device, "ext/dl/old.bin") is None, "closed midway: no file left")

    lines = cli.run("fetch " + server.url("https", "/files/missing.bin") + " /ext/dl/missing.bin")
    checks.lines("404 to a file", lines, [r"Error: HTTP status 404$", NOT_SAVED + r"/ext/dl/missing\.bin$"])
    checks.expect(read(device, "ext/dl/missing.bin") is None, "404 to a file: no file left")

    lines = cli.run("fetch " + server.url("https_other_ca", "/files/small.bin"))
    checks.lines("another CA", lines, [r"Error: SSL certificate problem"])


def main():
    board, firmware, script = sys.argv[1], sys.argv[2], sys.argv[3]
    checks = Checks()
    server = Server(script)
    try:
        with Device(board, firmware) as device:
            try:
                with device.session() as cli:
                    # The card's bundle trusts the test CA (the board installed the build's first).
                    os.makedirs(device.card("ext/apps_assets/ca"), exist_ok=True)
                    with open(server.ports["ca"], "rb") as source, open(device.card("ext/apps_assets/ca/cacert.pem"), "wb") as target:
                        target.write(source.read())
                    usage(cli, checks)
                    console(cli, server, checks)
                    to_file(cli, device, server, checks)
                    failures(cli, device, server, checks)
            except Exception as error:  # a hang or a lost connection is a failure with the log
                checks.failures.append(f"{type(error).__name__}: {error}\n{traceback.format_exc()}")
            return checks.report("fetch over TCP", device)
    finally:
        server.close()


if __name__ == "__main__":
    sys.exit(main())
