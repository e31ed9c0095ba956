#!/usr/bin/env python3
"""The web server's stand-in for the HTTP bridge's tests: Python's ThreadingHTTPServer on
127.0.0.1, closing the connection after every reply (HTTP/1.0).

  GET /raw/N       a whole reply of exactly N bytes (status line and headers included), written at
                   once; the body is the letters a..z over and over
  POST /body       answers "<length> <sha256>" of the body it read
  POST /limited    answers 413 as soon as the headers are in, then reads the body that still comes

Usage: bridge_http_server.py PORT
"""
import hashlib
import os
import string
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LETTERS = string.ascii_lowercase.encode()


def pattern(size):
    return (LETTERS * (size // len(LETTERS) + 1))[:size]


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if not self.path.startswith("/raw/"):
            self.send_error(404)
            return
        total = int(self.path[len("/raw/"):])
        head = "HTTP/1.0 200 OK\r\nContent-Length: {:06d}\r\n\r\n"
        body_size = total - len(head.format(0))
        reply = head.format(body_size).encode() + pattern(body_size)
        self.wfile.write(reply)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        if self.path == "/limited":
            self.send_response(413)
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.flush()
            self.rfile.read(length)
            return
        body = self.rfile.read(length)
        answer = f"{len(body)} {hashlib.sha256(body).hexdigest()}".encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)


def outlive_no_parent():
    """A test that ends without stopping the server (a failed check, a crash) takes it along."""
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.2)
    os._exit(0)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
    server.daemon_threads = True
    threading.Thread(target=outlive_no_parent, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
