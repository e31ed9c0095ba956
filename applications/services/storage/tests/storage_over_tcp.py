#!/usr/bin/env python3
"""The "storage" command over the TCP command line of a running device (board and firmware):
every verb, the chunked transfers a script uses, the questions of format and mkfs, and the files
it leaves in the card folder.

Usage: storage_over_tcp.py <korvane-board> <korvane>
"""
import gzip
import io
import os
import random
import subprocess
import sys
import tarfile
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "tests"))
from device_session import Checks, Device, lines_of  # noqa: E402

ERROR = r"^Storage error: "


def write_card(device, path, data):
    host = device.card(path)
    os.makedirs(os.path.dirname(host), exist_ok=True)
    with open(host, "wb") as f:
        f.write(data)


def read_card(device, path):
    try:
        with open(device.card(path), "rb") as f:
            return f.read()
    except OSError:
        return None


def small_tgz():
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz") as tar:
        for name, data in [("d/x.txt", b"x" * 10), ("y.txt", b"why")]:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def plain_verbs(cli, device, checks):
    usage = [r"^Usage:$", r"^storage <cmd> <path> <args>$", r"^The path must start with /bkp or /ext$", r"^Cmd list:$",
             r"^\twrite_chunk\t - read data from cli and append it to file",
             r"^\tlist\t\t - list files and dirs$", r"^\ttimestamp\t - last modification timestamp$",
             r"^\tmkfs\t\t - create filesystem, path must be \"/\"$"]
    for command in ["storage", "storage list", "storage foo /ext"]:
        checks.lines(command, cli.run(command), usage)

    write_card(device, "ext/dir/f.txt", b"twelve bytes")
    os.makedirs(device.card("ext/empty"), exist_ok=True)
    cases = [
        ("storage list /", [r"^\t\[D\] bkp$", r"^\t\[D\] ext$"], [ERROR]),
        ("storage list /ext/dir", [r"^\t\[F\] f\.txt 12b$"], []),
        ("storage list /ext/empty", [r"^\tEmpty$"], []),
        ("storage list /ext/none", [ERROR + "file/dir not exist$"], []),
        ("storage tree /ext/dir", [r"^\t\[F\] /ext/dir/f\.txt 12b$"], []),
        ("storage tree /", [r"^\t\[D\] bkp$", r"^\t\[D\] /ext/dir$", r"^\t\[F\] /ext/dir/f\.txt 12b$"], []),
        ("storage read /ext/dir/f.txt", [r"^Size: 12$", r"^twelve bytes$"], []),
        ("storage stat /", [r"^Storage$"], []),
        ("storage stat /ext", [r"^Storage, \d+KiB total, \d+KiB free$"], []),
        ("storage stat /bkp", [r"^Storage, read-only, \d+KiB total, \d+KiB free$"], []),
        ("storage stat /ext/dir", [r"^Directory$"], []),
        ("storage stat /ext/dir/f.txt", [r"^File, size: 12b$"], []),
        ("storage stat /ext/none", [ERROR + "file/dir not exist$"], []),
        ("storage info /ext", [r"^Label: Korvane SD$", r"^Type: EXFAT$", r"^Total: \d+KiB$", r"^Used: \d+KiB$",
                               r"^ID: [0-9a-f]{2}\S* \S+ v\d+\.\d+$", r"^SN: [0-9a-f]{4,} \d{2}/\d+$"], []),
        ("storage timestamp /ext", [r"^Timestamp \d+$"], []),
        ("storage timestamp /nowhere", [r"^Invalid arguments$"], []),
        ("storage mkdir /ext/made", [], [ERROR]),
        ("storage mkdir /ext/made", [ERROR + "file/dir already exist$"], []),
        ("storage copy /ext/dir/f.txt \"/ext/made/copy of f.txt\"", [], [ERROR]),
        ("storage copy /ext/dir/f.txt", [r"^Cmd list:$"], []),
        ("storage copy /ext/none /ext/made/x", [ERROR + "file/dir not exist$"], []),
        ("storage rename \"/ext/made/copy of f.txt\" /ext/made/moved.txt", [], [ERROR]),
        ("storage remove /ext/made/moved.txt", [], [ERROR]),
        ("storage remove /ext/made/moved.txt", [ERROR + "file/dir not exist$"], []),
        ("storage write_chunk /ext/x.bin many", [r"^Cmd list:$"], []),
        ("storage read_chunks /ext/dir/f.txt 100000000", [r"^Cmd list:$"], [r"^Size:"]),
        ("storage read_chunks /ext/dir/f.txt 0", [r"^Size: 12$"], [r"Ready\?"]),
    ]
    for command, wanted, unwanted in cases:
        checks.lines(command, cli.run(command), wanted, unwanted)
    checks.expect(read_card(device, "ext/made/moved.txt") is None and read_card(device, "ext/dir/f.txt") == b"twelve bytes",
                  "copy, rename and remove left the wrong files")

    digest = subprocess.run(["md5sum", device.card("ext/dir/f.txt")], capture_output=True, text=True).stdout.split()[0]
    checks.lines("md5", cli.run("storage md5 /ext/dir/f.txt"), [rf"^{digest}$"])
    checks.lines("md5 of nothing", cli.run("storage md5 /ext/none"), [ERROR + "file/dir not exist$"])


def typed_text(device, checks):
    cli = device.session()
    if True:
        cli.send("storage write /ext/typed.txt\r")
        cli.read_until(b"exit by Ctrl+C.\r\n")
        cli.send("hi")
        cli.read_until(b"hi")
        cli.send(b"\x03")
        cli.read_until(b">: ")
        cli.send("storage write /ext/typed.txt\r")
        cli.read_until(b"exit by Ctrl+C.\r\n")
        cli.send(b"\x03")
        cli.read_until(b">: ")
        checks.expect(read_card(device, "ext/typed.txt") == b"hi", "Ctrl+C keeps exactly what was typed")
        cli.send("storage write /ext/typed.txt\r")
        cli.read_until(b"exit by Ctrl+C.\r\n")
        cli.send(" kept")
        cli.read_until(b" kept")
        cli.close()
    # The connection closed with the text pending: it is written all the same.
    for _ in range(50):
        if read_card(device, "ext/typed.txt") == b"hi kept":
            break
        time.sleep(0.1)
    checks.expect(read_card(device, "ext/typed.txt") == b"hi kept", "a closed connection keeps the typed text")


def chunks(cli, device, checks):
    data = random.Random(5).randbytes(3000)
    cli.send("storage write_chunk /ext/chunk.bin 3000\r")
    cli.read_until(b"Ready\r\n")
    cli.send(data)
    cli.read_until(b">: ")
    checks.expect(read_card(device, "ext/chunk.bin") == data, "write_chunk of 3000 bytes")

    cli.send("storage read_chunks /ext/chunk.bin 1024\r")
    head = lines_of(cli.read_until(b"Size: 3000\r\n"))
    received = b""
    while len(received) < len(data):
        cli.read_until(b"\r\nReady?\r\n")
        cli.send(b" ")
        received += cli.read_exactly(min(1024, len(data) - len(received)))
    cli.read_until(b">: ")
    checks.expect(received == data, f"read_chunks gave other bytes ({len(received)})")
    checks.expect("Size: 3000" in head, "read_chunks size line")


def archive(cli, device, checks):
    write_card(device, "ext/small.tgz", small_tgz())
    lines = cli.run("storage extract /ext/small.tgz /ext/unpacked")
    checks.lines("extract", lines, [r"^Unpacking to /ext/unpacked$", r"^\tF d/x\.txt$", r"^\tF y\.txt$",
                                    r"^Decompression success in \d+ ticks $"])
    checks.expect(read_card(device, "ext/unpacked/d/x.txt") == b"x" * 10, "extract wrote the files")
    write_card(device, "ext/broken.tgz", small_tgz()[:40])
    checks.lines("extract broken", cli.run("storage extract /ext/broken.tgz /ext/b"), [r"^Decompression failed in \d+ ticks $"])
    checks.lines("extract missing", cli.run("storage extract /ext/none.tgz /ext/b"), [r"^Failed to open archive$"])
    checks.lines("extract without destination", cli.run("storage extract /ext/small.tgz"), [r"^Cmd list:$"])


def answer(cli, command, keys):
    cli.send(command + "\r")
    cli.read_until(b"(y/n)?\r\n")
    cli.send(keys)
    return lines_of(cli.read_until(b">: ", timeout=60))


def questions(cli, device, checks):
    checks.lines("format n", answer(cli, "storage format /ext", "xqn"), [r"^Cancelled\.$"], [r"Formatting,"])
    checks.expect(read_card(device, "ext/dir/f.txt") is not None, "a cancelled format changes nothing")
    checks.lines("format y", answer(cli, "storage format /ext", "Y"),
                 [r"^Formatting, please wait\.\.\.$", r"^Patition was successfully formatted\.$"])
    checks.expect(os.listdir(device.card("ext")) == [], f"format left {os.listdir(device.card('ext'))}")
    checks.lines("mkfs /ext", answer(cli, "storage mkfs /ext", "y"), [ERROR + "invalid name/path$"])
    checks.lines("mkfs n", answer(cli, "storage mkfs /", "N"), [r"^Cancelled\.$"])
    checks.lines("mkfs locked", answer(cli, "storage mkfs /", "y"), [ERROR + "access denied$"])


def mkfs(device, checks):
    """Last: the card is partitioned anew and the device restarts."""
    cli = device.session()
    write_card(device, "ext/before.txt", b"gone after mkfs")
    cli.run("sysctl debug 1")
    checks.lines("unlock", cli.run("sysctl storage_bkp_unlock 1"), [r"Backup storage unlocked\."])
    cli.send("storage mkfs /\r")
    cli.read_until(b"(y/n)?\r\n")
    cli.send("y")
    out = lines_of(cli.read_until(b"Rebooting...\r\n", timeout=60))
    checks.lines("mkfs y", out, [r"^Creating filesystem, please wait\.\.\.$", r"^Filesystem was successfully created\.$"])
    # The next session must meet the firmware that started again, not the one on its way out.
    cli.wait_closed()
    cli.close()
    with device.session(timeout=90) as again:
        # Services that keep settings write them back at start, and the web server makes the folder
        # of uploaded assets; nothing else may be there.
        checks.lines("after mkfs", again.run("storage list /ext"), [], [r"^\t\[[DF]\] (?!(apps_data|user_assets)$)"])
    checks.expect(read_card(device, "ext/before.txt") is None, "mkfs kept a file")


def main():
    board, firmware = sys.argv[1], sys.argv[2]
    checks = Checks()
    with Device(board, firmware) as device:
        try:
            with device.session() as cli:
                plain_verbs(cli, device, checks)
                chunks(cli, device, checks)
                archive(cli, device, checks)
            typed_text(device, checks)
            with device.session() as cli:
                questions(cli, device, checks)
            mkfs(device, checks)
        except Exception as error:  # a hang or a lost connection is a failure with the log
            checks.failures.append(f"{type(error).__name__}: {error}\n{traceback.format_exc()}")
        return checks.report("storage over TCP", device)


if __name__ == "__main__":
    sys.exit(main())
