#!/usr/bin/env python3
"""The crypto suite of "unit_tests" over the TCP command line against the board's co-processor
shell: with one of the shell's checks made to fail, only that test fails ("command failed"), the
later ones still run and the status is FAILED; every test leaves the shell detached. While another
connection holds the shell no crypto test runs, and none passes ("shell busy"). Without the fault
every crypto test passes.

Usage: crypto_test_on_board.py <korvane-board> <korvane>
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from app_board import AppBoard, Checks  # noqa: E402

TESTS = ["crypto_echo_test", "crypto_aes_test", "crypto_ecdsa_test", "crypto_sha_test", "crypto_hmac_test",
         "crypto_csr_test", "crypto_mbedtls_edsa_test"]


def main():
    board, firmware = sys.argv[1:3]
    checks = Checks()
    with AppBoard(board, firmware) as app:
        def run_suites():
            before = app.control(cmd="coprocessor_shell")
            app.cli.send("unit_tests\r")
            output = app.cli.read_until(b"Status: ", 600)
            output += app.cli.read_until(b">: ", 60)
            after = app.control(cmd="coprocessor_shell")
            return output.decode(errors="replace"), after["spawns"] - before["spawns"], after

        checks.expect(app.control(cmd="coprocessor_shell", fail="aes").get("ok"), "fail=aes refused")
        output, spawns, shell = run_suites()
        for test in TESTS:
            checks.expect(f"{test}()" in output, f"fail=aes: {test} was not run")
        checks.expect("crypto_aes_test failed" in output and "command failed" in output,
                      "fail=aes: crypto_aes_test did not fail with \"command failed\"")
        checks.expect(output.count(" failed:") == 1, f"fail=aes: more than one test failed:\n{output}")
        checks.expect("FAILED" in output, "fail=aes: the status is not FAILED")
        checks.expect(spawns == len(TESTS) and not shell["running"],
                      f"fail=aes: {spawns} attachments, shell {shell}")

        checks.expect(app.control(cmd="coprocessor_shell", fail="clear").get("ok"), "fail=clear refused")
        with app.device.session() as holder:
            holder.send(b"sl_cli\r")
            holder.read_until(b"917>: ", 10)
            output, spawns, shell = run_suites()
            checks.expect(output.count("shell busy") == len(TESTS) and "FAILED" in output,
                          f"a held shell let crypto tests pass:\n{output}")
            holder.send(b"echo still here\r")
            checks.expect(b"still here" in holder.read_until(b"917>: ", 10), "the holding session was harmed")
            holder.send(b"exit\r")
            holder.read_until(b">: ", 10)

        output, spawns, shell = run_suites()
        checks.expect(" failed:" not in output and "PASSED" in output, f"without a fault:\n{output}")
        checks.expect(spawns == len(TESTS) and not shell["running"], f"{spawns} attachments, shell {shell}")
    return checks.report("The crypto suite on the board", app.device)


if __name__ == "__main__":
    sys.exit(main())
