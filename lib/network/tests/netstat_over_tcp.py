#!/usr/bin/env python3
"""The "netstat" command of a running device (board and firmware, flat mode) over its TCP command
line: the command line's listener and the asking connection are listed, a socket of another
program on this host is not.

Usage: netstat_over_tcp.py <korvane-board> <korvane>
"""
import os
import socket
import subprocess
import sys
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "applications",
                                "services", "cli", "tests"))
from device_session import Checks, Device, lines_of  # noqa: E402


def tcp_line(recv_q, send_q, local, remote, state):
    return f"TCP    {recv_q:<6} {send_q:<6} {local:<22} {remote:<22} {state}"


def main():
    board, firmware = sys.argv[1], sys.argv[2]
    checks = Checks()
    with Device(board, firmware) as device:
        try:
            # Another program's socket on this host: this script's own listener.
            other = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            other.bind(("127.0.0.1", 0))
            other.listen(1)
            other_port = other.getsockname()[1]
            cli_listener = f"127.0.0.1:{device.port}"

            with device.session() as cli:
                own_port = cli.conn.getsockname()[1]
                lines = [line.replace("\x1b[0K", "") for line in cli.run("netstat")]
                checks.lines("netstat", lines, [
                    r"^Proto  Recv-Q Send-Q Local Address          Foreign Address        State$",
                ])
                listener = tcp_line(0, 0, cli_listener, "*:*", "LISTEN")
                checks.expect(listener in lines, f"no line {listener!r} in {lines}")
                # The asking connection's queues are whatever the moment holds.
                checks.expect(any(line.startswith("TCP ") and line.split()[3:] == [cli_listener, f"127.0.0.1:{own_port}",
                                                                                   "ESTABLISHED"] for line in lines),
                              f"no established line of this connection (port {own_port}) in {lines}")
                checks.expect(not any(f":{other_port} " in line for line in lines),
                              f"another program's port {other_port} listed: {lines}")

            # As a person would ask: one line through netcat, which closes when its input ends.
            result = subprocess.run(["nc", "-N", "127.0.0.1", str(device.port)], input=b"netstat\r",
                                    capture_output=True, timeout=60)
            text = result.stdout.decode("utf-8", "replace").replace("\x1b[0K", "")
            checks.expect(tcp_line(0, 0, cli_listener, "*:*", "LISTEN") in text, f"nc: no listener in {text!r}")
            # netcat shuts its side once its input has ended, often before the command runs: the
            # connection is then already half closed (CLOSE-WAIT on this side).
            checks.expect(any(line.startswith("TCP ") and line.split()[3] == cli_listener and
                              line.split()[-1] in ("ESTABLISHED", "CLOSE-WAIT") for line in text.splitlines()),
                          f"nc: no line of the asking connection in {text!r}")
            checks.expect(f":{other_port} " not in text, f"nc: another program's port {other_port} listed")
            other.close()
        except Exception as error:  # a hang or a lost connection is a failure with the log
            checks.failures.append(f"{type(error).__name__}: {error}\n{traceback.format_exc()}")
        return checks.report("netstat over TCP", device)


if __name__ == "__main__":
    sys.exit(main())
