"""The "crypto_backup" command over the TCP command line of the running device, against the
board's co-processor: its user-data area backed up to the card, verified, restored and removed,
and what a locked partition, a failing card and a faulty co-processor make of it.

Usage: crypto_backup_over_tcp.py <korvane-board> <korvane>
"""
import hashlib
import os
import re
import sys
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../../services/cli/tests"))
from device_session import Checks, Device  # noqa: E402

FILE = "bkp/crypto_backup.bin"
SIZE = 20480


def area_sha(device):
    return device.control({"cmd": "crypto_backup_fault"})["area_sha256"]


def fault(device, name):
    reply = device.control({"cmd": "crypto_backup_fault", "fault": name})
    assert reply["ok"], reply


def read(device, path=FILE):
    try:
        with open(device.card(path), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def sha(data):
    return hashlib.sha256(data).hexdigest()


def ret(lines):
    found = [line for line in lines if re.fullmatch(r"RET: [01]", line)]
    return found[-1] if found else None


def locked_partition(cli, device, checks):
    lines = cli.run("crypto_backup create", timeout=60)
    checks.lines("create while /bkp is locked", lines,
                 [r"^Error: Failed to create to /bkp/crypto_backup\.bin$"])
    checks.expect(ret(lines) == "RET: 1", "create while locked: " + "\n".join(lines))
    checks.expect(read(device) is None, "a locked partition got a file")


def create_verify_restore(cli, device, checks):
    lines = cli.run("crypto_backup create", timeout=60)
    checks.lines("create", lines, [r"Progress: 100% ", r"^Data successfully created to /bkp/crypto_backup\.bin$"])
    checks.expect(ret(lines) == "RET: 0", "create: " + "\n".join(lines))
    backup = read(device)
    checks.expect(backup is not None and len(backup) == SIZE and sha(backup) == area_sha(device),
                  "the file holds the co-processor's area")
    lines = cli.run("crypto_backup verify", timeout=60)
    checks.lines("verify", lines, [r"^Data verification successful to /bkp/crypto_backup\.bin$"])
    checks.expect(ret(lines) == "RET: 0", "verify: " + "\n".join(lines))

    lines = cli.run("crypto_backup create", timeout=60)
    checks.lines("create over a file", lines, [r"^Error: Failed to create to /bkp/crypto_backup\.bin$"])
    checks.expect(ret(lines) == "RET: 1" and read(device) == backup, "create over a file changed it")

    other = os.urandom(SIZE)
    with open(device.card(FILE), "wb") as f:
        f.write(other)
    lines = cli.run("crypto_backup verify", timeout=60)
    checks.lines("verify another file", lines, [r"^Error: Data verification failed to /bkp/crypto_backup\.bin$"])
    checks.expect(ret(lines) == "RET: 1", "verify another file: " + "\n".join(lines))
    lines = cli.run("crypto_backup restore", timeout=60)
    checks.lines("restore", lines, [r"Progress: 100%, write: 20480 bytes",
                                    r"^Data successfully restored to /bkp/crypto_backup\.bin$"])
    checks.expect(ret(lines) == "RET: 0", "restore: " + "\n".join(lines))
    checks.expect(area_sha(device) == sha(other), "the co-processor's area is the file's")
    lines = cli.run("crypto_backup verify", timeout=60)
    checks.expect(ret(lines) == "RET: 0", "verify after restore: " + "\n".join(lines))


def remove(cli, device, checks):
    lines = cli.run("crypto_backup remove")
    checks.lines("remove without Yes", lines,
                 [r"^Deleting this file in the future may result in the device not functioning properly\.$"])
    checks.expect(ret(lines) == "RET: 1" and read(device) is not None, "remove without Yes: " + "\n".join(lines))
    lines = cli.run("crypto_backup remove Yes")
    checks.lines("remove Yes", lines, [r"^File /bkp/crypto_backup\.bin removed successfully$"])
    checks.expect(ret(lines) == "RET: 0" and read(device) is None, "remove Yes: " + "\n".join(lines))
    lines = cli.run("crypto_backup restore")
    checks.lines("restore without a file", lines, [r"^Error: Failed to read data from /bkp/crypto_backup\.bin$"])


def faulty_coprocessor(cli, device, checks):
    fault(device, "stop_midway")
    start = time.monotonic()
    lines = cli.run("crypto_backup create", timeout=60)
    took = time.monotonic() - start
    checks.lines("a read stopped midway", lines,
                 [r"Error: Failed to receive all data, received only 10240 bytes$"])
    checks.expect(ret(lines) is None, "create prints no RET when the read fails: " + "\n".join(lines))
    checks.expect(took < 20, f"a read stopped midway took {took:.1f} s")
    checks.expect(read(device) is None, "a failed read made a file")

    fault(device, "refuse")
    lines = cli.run("crypto_backup verify", timeout=60)
    checks.lines("Nack on NwpInit", lines, [r"^Error: NWP initialization failed$",
                                            r"^Error: Failed to read user data$"])

    # A Read message that claims more than a message holds is ignored; the data behind it counts.
    fault(device, "oversize_read")
    lines = cli.run("crypto_backup create", timeout=60)
    checks.expect(ret(lines) == "RET: 0", "create with a 600-byte claim in front: " + "\n".join(lines))
    backup = read(device)
    checks.expect(backup is not None and sha(backup) == area_sha(device), "the claim got into the file")
    fault(device, "clear")
    cli.run("crypto_backup remove Yes")


def failing_card(cli, device, checks):
    device.control({"cmd": "card", "fail_write": 10})
    lines = cli.run("crypto_backup create", timeout=90)
    device.control({"cmd": "card", "fail_write": -1})
    checks.lines("a failing card", lines, [r"^Error: Failed to create to /bkp/crypto_backup\.bin$"])
    checks.expect(ret(lines) == "RET: 1", "a failing card: " + "\n".join(lines))
    checks.expect(read(device) is None, "a failed write left a file")


def main():
    board, firmware = sys.argv[1], sys.argv[2]
    checks = Checks()
    with Device(board, firmware) as device:
        try:
            with device.session() as cli:
                checks.lines("usage", cli.run("crypto_backup"),
                             [r"^Usage:$", r"^crypto_backup <cmd> <args>$", r"^Cmd list:$",
                              r"^\tcreate\t\t - create user_data NWP$", r"^\tverify\t\t - verify user_data NWP$"])
                cli.run("sysctl debug 1")
                locked_partition(cli, device, checks)
                checks.lines("unlock", cli.run("sysctl storage_bkp_unlock 1"), [r"Backup storage unlocked\."])
                create_verify_restore(cli, device, checks)
                remove(cli, device, checks)
                faulty_coprocessor(cli, device, checks)
                failing_card(cli, device, checks)
        except Exception as error:  # a hang or a lost connection is a failure with the log
            checks.failures.append(f"{type(error).__name__}: {error}\n{traceback.format_exc()}")
        return checks.report("crypto_backup over TCP", device)


if __name__ == "__main__":
    sys.exit(main())
