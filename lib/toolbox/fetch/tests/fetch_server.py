#!/usr/bin/env python3
"""A local HTTP and HTTPS server for the download tests, with the misbehaviours downloads meet.

    fetch_server.py <folder>

Makes a test CA (and a second, unrelated one) with the openssl command in <folder>/tls, then
listens on loopback and prints one JSON line with its ports:

    {"http": P, "https": P, "https_other_ca": P, "https_wrong_host": P, "tls_stall": P,
     "ca": "<folder>/tls/ca.pem"}

"https" has a certificate for localhost and 127.0.0.1 from the test CA, "https_other_ca" the same
names from the other CA, "https_wrong_host" a certificate from the test CA for another name;
"tls_stall" accepts connections and never says a word. Every HTTP(S) port serves the same paths,
files coming from <folder>/files:

    /files/NAME          the file, with Content-Length
    /nolength/NAME       the file without Content-Length (the end of the body is the close)
    /close/NAME          Content-Length of the whole file, half of it, then the connection closes
    /stall               reads the request and never answers
    /stall_body/NAME     the head and half the body, then silence
    /slow/NAME?rate=N    the file at about N bytes a second
    /echo                the request head it received, as the body
    /status/N            status N with a short body
    anything else        404 with a short body

It serves until its standard input closes (the parent's end) or it is terminated.
"""
import http.server
import json
import os
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

CHUNK = 1024 * 1024


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_ca(folder, name):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", f"{name}.key", "-out", f"{name}.pem", "-days", "2", "-subj", f"/CN=Korvane {name}",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            cwd=folder)


def make_cert(folder, name, ca, names):
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", f"/CN={names[0].split(':', 1)[1]}",
            cwd=folder)
    with open(os.path.join(folder, f"{name}.ext"), "w") as f:
        f.write("subjectAltName=" + ",".join(names) + "\nbasicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca}.pem", "-CAkey", f"{ca}.key",
            "-CAcreateserial", "-out", f"{name}.pem", "-days", "2", "-extfile", f"{name}.ext", cwd=folder)


def make_tls(folder):
    os.makedirs(folder, exist_ok=True)
    make_ca(folder, "ca")
    make_ca(folder, "other_ca")
    make_cert(folder, "server", "ca", ["DNS:localhost", "IP:127.0.0.1"])
    make_cert(folder, "other_server", "other_ca", ["DNS:localhost", "IP:127.0.0.1"])
    make_cert(folder, "wrong_host", "ca", ["DNS:elsewhere.invalid"])


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def file(self, name):
        path = os.path.join(self.server.files, os.path.basename(urllib.parse.unquote(name)))
        if not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def head(self, status, length=None, kind="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        if length is not None:
            self.send_header("Content-Length", str(length))
        self.end_headers()
        self.wfile.flush()

    def send_body(self, data, rate=None):
        step = CHUNK if rate is None else max(1, rate // 10)
        view = memoryview(data)
        for offset in range(0, len(data), step):
            self.wfile.write(view[offset:offset + step])
            self.wfile.flush()
            if rate is not None:
                time.sleep(step / rate)

    def hold(self):
        """Keeps the connection open and silent until the client leaves (or a minute passed)."""
        self.connection.settimeout(60)
        try:
            while self.connection.recv(4096):
                pass
        except OSError:
            pass

    def not_found(self):
        body = b"<html><body>404 Not Found</body></html>\n"
        self.head(404, len(body), "text/html")
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        parts = url.path.split("/", 2)
        route = parts[1] if len(parts) > 1 else ""
        name = parts[2] if len(parts) > 2 else ""
        try:
            if route == "stall":
                self.hold()
                return
            if route == "echo":
                received = (self.requestline + "\r\n" + str(self.headers)).replace("\r\n", "\n").replace("\n", "\r\n")
                body = received.encode()
                self.head(200, len(body), "text/plain")
                self.wfile.write(body)
                return
            if route == "status":
                body = f"status {name}\n".encode()
                self.head(int(name), len(body), "text/plain")
                self.wfile.write(body)
                return
            data = self.file(name) if route in ("files", "nolength", "close", "stall_body", "slow") else None
            if data is None:
                self.not_found()
            elif route == "files":
                self.head(200, len(data))
                self.send_body(data)
            elif route == "nolength":
                self.head(200)
                self.send_body(data)
            elif route == "close":
                self.head(200, len(data))
                self.send_body(data[: len(data) // 2])
            elif route == "stall_body":
                self.head(200, len(data))
                self.send_body(data[: len(data) // 2])
                self.hold()
            elif route == "slow":
                self.head(200, len(data))
                self.send_body(data, int(query.get("rate", ["10000"])[0]))
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, files, tls=None):
        super().__init__(("127.0.0.1", 0), Handler)
        self.files = files
        self.tls = tls

    def finish_request(self, request, client_address):
        # The handshake happens in the connection's own thread, so a client that stalls in it
        # holds up no one else.
        if self.tls is not None:
            try:
                request.settimeout(60)
                request = self.tls.wrap_socket(request, server_side=True)
            except (OSError, ssl.SSLError):
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass


def tls_context(folder, name):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, f"{name}.pem"), os.path.join(folder, f"{name}.key"))
    return context


def silent_listener():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    held = []

    def accept():
        while True:
            connection, _ = listener.accept()
            held.append(connection)

    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


def main():
    folder = os.path.abspath(sys.argv[1])
    tls = os.path.join(folder, "tls")
    files = os.path.join(folder, "files")
    os.makedirs(files, exist_ok=True)
    make_tls(tls)
    servers = {
        "http": Server(files),
        "https": Server(files, tls_context(tls, "server")),
        "https_other_ca": Server(files, tls_context(tls, "other_server")),
        "https_wrong_host": Server(files, tls_context(tls, "wrong_host")),
    }
    for server in servers.values():
        threading.Thread(target=server.serve_forever, daemon=True).start()
    ports = {name: server.server_address[1] for name, server in servers.items()}
    ports["tls_stall"] = silent_listener()
    ports["ca"] = os.path.join(tls, "ca.pem")
    print(json.dumps(ports), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
