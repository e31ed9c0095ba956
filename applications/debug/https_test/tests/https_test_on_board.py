#!/usr/bin/env python3
""""HTTPS Test" on a running device against a local HTTPS server of the test's own: the device's
target address points at it, the server's test CA is added to the card's bundle, and each case
changes what the server does before the application is opened again.

- answer: the server gets exactly the request, the log has the handshake and the whole answer;
- a certificate from another CA, or from the test CA for another host: an error, no request;
- the server stalls after the request, or closes halfway through the answer: the application
  still ends, with an error;
- no bundle on the card: the bundle error, nothing sent.

Usage: https_test_on_board.py <korvane-board> <korvane>
"""
import os
import shutil
import socket
import ssl
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "lib", "toolbox", "fetch", "tests"))
from app_board import AppBoard, Checks, wait_for  # noqa: E402
from fetch_server import make_tls  # noqa: E402

ANSWER = b"HTTP/1.0 200 OK\r\nContent-Length: 12\r\n\r\nhello device"
BUNDLE = "apps_assets/ca/cacert.pem"


class Server:
    """Loopback TLS server: `mode` picks the certificate and what follows the request."""

    def __init__(self, tls_folder):
        self.contexts = {}
        for name in ("server", "other_server", "wrong_host"):
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(os.path.join(tls_folder, f"{name}.pem"), os.path.join(tls_folder, f"{name}.key"))
            self.contexts[name] = context
        self.mode = ("server", "answer")
        self.requests = []
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.stop = threading.Event()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while not self.stop.is_set():
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.handle, args=(connection, self.mode), daemon=True).start()

    def handle(self, connection, mode):
        certificate, behaviour = mode
        connection.settimeout(20)
        try:
            tls = self.contexts[certificate].wrap_socket(connection, server_side=True)
        except (OSError, ssl.SSLError):
            connection.close()
            return
        try:
            request = b""
            while b"\r\n\r\n" not in request:
                data = tls.recv(4096)
                if not data:
                    break
                request += data
            self.requests.append(request)
            if behaviour == "answer":
                tls.sendall(ANSWER)
            elif behaviour == "close":
                tls.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly part")
            elif behaviour == "stall":
                self.stop.wait(15)
        except (OSError, ssl.SSLError):
            pass
        finally:
            tls.close()


def main():
    board, firmware = sys.argv[1:3]
    checks = Checks()
    folder = tempfile.mkdtemp(prefix="korvane_https_test_")
    tls_folder = os.path.join(folder, "tls")
    make_tls(tls_folder)
    server = Server(tls_folder)
    url = f"https://localhost:{server.port}/path"
    with AppBoard(board, firmware, env={"KORVANE_HTTPS_TEST_URL": url}) as app:
        bundle = app.device.card(os.path.join("ext", BUNDLE))
        # The board copies its assets only at start: the test CA added now stays.
        with open(bundle, "a") as out, open(os.path.join(tls_folder, "ca.pem")) as ca:
            out.write("\n" + ca.read())

        def run(mode, what):
            """Opens the application with the server in `mode` and waits until it has ended; the
            log it wrote and the requests the server got meanwhile."""
            server.mode = mode
            server.requests.clear()
            log_before = len(app.log_text())

            def ended():
                # The desktop's own application stops around the start too: only a stop after
                # this start counts.
                text = app.log_text()[log_before:]
                start = text.rfind("Starting HTTPS Test")
                return start >= 0 and "Application stopped" in text[start:]

            checks.expect(app.open("https_test", "HTTPS Test"), f"{what}: the loader did not start HTTPS Test")
            checks.expect(wait_for(ended, 30), f"{what}: the application did not end")
            return app.log_text()[log_before:], list(server.requests)

        log, requests = run(("server", "answer"), "answer")
        checks.expect(requests == [b"GET /path HTTP/1.0\r\nHost: localhost\r\n\r\n"],
                      f"answer: the server got {requests!r}")
        checks.lines("answer", log.splitlines(), wanted=["TLS handshake successful", "Data received: HTTP/1.0 200 OK"],
                     unwanted=["Error occurred"])
        checks.expect("hello device" in log, "answer: the log lacks the answer's body")

        for mode, what in ((("other_server", "answer"), "another CA"), (("wrong_host", "answer"), "another host")):
            log, requests = run(mode, what)
            checks.expect(requests == [], f"{what}: the server got {requests!r}")
            checks.lines(what, log.splitlines(), wanted=["Error occurred: "],
                         unwanted=["TLS handshake successful", "Data received"])

        for mode, what in ((("server", "stall"), "stall"), (("server", "close"), "closed halfway")):
            started = time.monotonic()
            log, requests = run(mode, what)
            checks.expect(len(requests) == 1, f"{what}: the server got {requests!r}")
            checks.lines(what, log.splitlines(), wanted=["TLS handshake successful", "Error occurred: "],
                         unwanted=["Data received"])
            if what == "stall":
                checks.expect(time.monotonic() - started >= 9, "stall: the application gave up before 10 s")

        os.remove(bundle)
        log, requests = run(("server", "answer"), "no bundle")
        checks.expect(requests == [], f"no bundle: the server got {requests!r}")
        checks.lines("no bundle", log.splitlines(),
                     wanted=["Failed to read CA bundle from /ext/apps_assets/ca/cacert.pem"],
                     unwanted=["TLS handshake successful", "Data received"])
    server.stop.set()
    server.listener.close()
    shutil.rmtree(folder, ignore_errors=True)
    return checks.report("HTTPS Test on the board", app.device)


if __name__ == "__main__":
    sys.exit(main())
