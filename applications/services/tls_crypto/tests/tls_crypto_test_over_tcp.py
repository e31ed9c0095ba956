#!/usr/bin/env python3
"""The "tls_crypto_test" command over the TCP command line of a running device, signing with the
board's co-processor: it signs until Ctrl+C without a failure line; with the co-processor
refusing it reports every failure and each run of 64, and a recovery once the refusal is
cleared; refusing for good, it ends by itself after its tenth retry.

Usage: tls_crypto_test_over_tcp.py <korvane-board> <korvane>
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "tests"))
from device_session import PROMPT, Checks, Device, lines_of  # noqa: E402

CTRL_C = b"\x03"
FAILED = "Failed to sign data"
MAX_ERRORS = "Max error count reached in"
RECOVERED = "Recovered after"


def signed_requests(device):
    return device.control({"cmd": "tls_crypto"})["requests"]


def set_fault(device, fault):
    reply = device.control({"cmd": "tls_crypto", "fault": fault})
    if not reply.get("ok"):
        raise RuntimeError(f"tls_crypto fault={fault}: {reply}")


def wait_for_requests(device, count, timeout=60):
    deadline = time.monotonic() + timeout
    while signed_requests(device) < count:
        if time.monotonic() > deadline:
            raise TimeoutError(f"fewer than {count} requests reached the co-processor")
        time.sleep(0.05)


def main():
    board, firmware = sys.argv[1], sys.argv[2]
    checks = Checks()
    with Device(board, firmware) as device:
        try:
            with device.session() as cli:
                # Signing without failures until Ctrl+C.
                before = signed_requests(device)
                cli.send("tls_crypto_test\r")
                wait_for_requests(device, before + 50)
                cli.send(CTRL_C)
                lines = lines_of(cli.read_until(PROMPT, 30))
                checks.lines("signing", lines, unwanted=[FAILED, MAX_ERRORS])

                # Refused: a failure line each time, a run of 64, then a recovery once cleared.
                cli.send("tls_crypto_test\r")
                wait_for_requests(device, signed_requests(device) + 10)
                set_fault(device, "refuse")
                failures = lines_of(cli.read_until(MAX_ERRORS.encode(), 60))
                set_fault(device, "clear")
                recovered = lines_of(cli.read_until(RECOVERED.encode(), 60) + cli.read_until(b"\n", 30))
                cli.send(CTRL_C)
                rest = lines_of(cli.read_until(PROMPT, 30))
                checks.expect(sum(FAILED in line for line in failures) == 64,
                              f"64 failure lines before the first run's report:\n" + "\n".join(failures))
                checks.lines("recovery", recovered, wanted=[r"Recovered after \d+ errors"])
                checks.lines("after the recovery", rest, unwanted=[FAILED])

                # Refused for good: ten runs of 64, then the command ends by itself.
                set_fault(device, "refuse")
                started = time.monotonic()
                cli.send("tls_crypto_test\r")
                output = lines_of(cli.read_until(PROMPT, 120))
                set_fault(device, "clear")
                reports = [line for line in output if MAX_ERRORS in line]
                checks.expect(len(reports) == 10, f"ten runs of failures reported, not {len(reports)}")
                checks.expect(sum(FAILED in line for line in output) == 640, "640 failure lines")
                checks.lines("reports", reports, wanted=[r"Max error count reached in \d+ s, retrying \.\.\."])
                checks.expect(time.monotonic() - started >= 9.5, "a second's pause after each run")
        except (TimeoutError, ConnectionError, RuntimeError) as error:
            checks.expect(False, f"{type(error).__name__}: {error}")
        return checks.report("tls_crypto_test over TCP", device)


if __name__ == "__main__":
    sys.exit(main())
