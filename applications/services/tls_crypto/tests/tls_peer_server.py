#!/usr/bin/env python3
"""A TLS 1.3 server that requires a client certificate issued under one CA, for the TLS-crypto
service's handshake tests: for every client it accepts it reads the request, prints the
certificate's subject and sends it back as one line; a handshake it refuses is printed with its
reason. It serves on the loopback address until it is ended.

Usage: tls_peer_server.py CERT KEY CA_FILE
Prints "listening on PORT" once it listens.
"""
import socket
import ssl
import sys


def subject_text(certificate):
    return ",".join(f"{key}={value}" for rdn in certificate["subject"] for key, value in rdn)


def main():
    cert, key, ca_file = sys.argv[1:4]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_3
    context.maximum_version = ssl.TLSVersion.TLSv1_3
    context.verify_mode = ssl.CERT_REQUIRED
    context.load_verify_locations(ca_file)
    context.load_cert_chain(cert, key)
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        print(f"listening on {listener.getsockname()[1]}", flush=True)
        while True:
            conn, _ = listener.accept()
            conn.settimeout(10)
            try:
                with context.wrap_socket(conn, server_side=True) as tls:
                    tls.recv(4096)
                    subject = subject_text(tls.getpeercert())
                    print(f"subject={subject}", flush=True)
                    tls.sendall(f"subject={subject}\n".encode())
                    try:
                        tls.unwrap()
                    except (ssl.SSLError, OSError):
                        pass  # a client that leaves without its own close_notify
            except (ssl.SSLError, OSError) as error:
                print(f"failed: {error}", flush=True)
            finally:
                conn.close()


if __name__ == "__main__":
    main()
