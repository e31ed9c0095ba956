#!/usr/bin/env python3
"""The "tar" command over the TCP command line of a running device (board and firmware): packing
a tree that the host's GNU tar then reads, unpacking what GNU tar, gzip and the heatshrink packer
made, POSIX pax archives of Python's tarfile and GNU tar with long and non-ASCII names, names the
card cannot hold, the errors, quoted paths with blanks and the usage.

Usage: tar_over_tcp.py <korvane-board> <korvane> <heatshrink_pack>
"""
import io
import os
import random
import subprocess
import sys
import tarfile
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "services", "cli", "tests"))
from device_session import Checks, Device  # noqa: E402

SUCCESS = [r"^RET: 0$"]
FAILURE = [r"^RET: 1$"]


def make_tree(root):
    rng = random.Random(11)
    files = {
        "a.txt": b"alpha\n",
        "sub/b.bin": rng.randbytes(50000),
        "sub/deeper/c.txt": b"",
        "d" * 90 + "/" + "e" * 60 + "/" + "n" * 96 + ".txt": b"long name\n",
    }
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(root, "empty"), exist_ok=True)


def snapshot(root):
    entries = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs:
            entries[os.path.relpath(os.path.join(folder, name), root)] = "/"
        for name in files:
            with open(os.path.join(folder, name), "rb") as f:
                entries[os.path.relpath(os.path.join(folder, name), root)] = f.read()
    return entries


def host(command, **kwargs):
    return subprocess.run(command, shell=True, capture_output=True, check=True, **kwargs).stdout


def usage_and_errors(cli, checks):
    usage = [r"^Usage:$", r"^tar <cmd> <path> <args>$", r"^The path must start with /bkp or /ext$", r"^Cmd list:$",
             r"^\tc\t - Compress directory to tar archive, <path> is the destination path, <args> is the source directory$",
             r"^\tx\t - Extract files from tar archive, <path> is the tar file path, <args> is the destination directory$"]
    for command in ["tar", "tar c", "tar z /ext/a.tar /ext/mydir", "tar c \"/ext/unterminated /ext/mydir"]:
        checks.lines(command, cli.run(command), usage, [r"^RET:"])
    cases = [
        ("tar c /int/backup.tar /ext/mydir",
         [r"^Error: Destination path must start with /ext or /bkp: /int/backup\.tar$",
          r"^Example: tar c /ext/backup\.tar /ext/mydir$"] + FAILURE),
        ("tar x /ext /ext/restore",
         [r"^Error: Destination path must start with /ext or /bkp: /ext$", r"^Example: tar x /ext/backup\.tar /ext/mydir$"]
         + FAILURE),
        ("tar c /ext/backup.tar /tmp/mydir",
         [r"^Error: Source path must start with /ext or /bkp: /tmp/mydir$", r"^Example: tar c "] + FAILURE),
        ("tar c /ext/backup.tar /ext/nope", [r"^Error: Destination directory does not exist: /ext/nope$"] + FAILURE),
        ("tar x /ext/none.tar /ext/restore", [r"^Error: Failed to open archive for reading$"] + FAILURE),
    ]
    for command, wanted in cases:
        checks.lines(command, cli.run(command), wanted)


def pack(cli, device, checks):
    make_tree(device.card("ext/mydir"))
    lines = cli.run("tar c /ext/backup.tar /ext/mydir")
    checks.lines("tar c", lines, [r"^Compressing directory /ext/mydir to /ext/backup\.tar$",
                                  r"^Compression success in \d+ ms $"] + SUCCESS)
    listing = sorted(host(f"tar -tf '{device.card('ext/backup.tar')}'").decode().split("\n")[:-1])
    checks.expect("a.txt" in listing and "sub/deeper/c.txt" in listing and "empty/" in listing,
                  f"GNU tar lists names relative to the source: {listing}")
    target = device.card("gnu_extracted")
    os.makedirs(target)
    host(f"tar -xf '{device.card('ext/backup.tar')}' -C '{target}'")
    checks.expect(snapshot(target) == snapshot(device.card("ext/mydir")), "GNU tar extracts the tree we packed")

    lines = cli.run("tar x /ext/backup.tar /ext/restore/deep")
    checks.lines("tar x", lines, [r"^Extracting archive /ext/backup\.tar to /ext/restore/deep$",
                                  r"^Decompression success in \d+ ms $"] + SUCCESS)
    checks.expect(snapshot(device.card("ext/restore/deep")) == snapshot(device.card("ext/mydir")),
                  "tar x restores the tree into a new directory")

    checks.lines("quoted archive", cli.run("tar c \"/ext/my backup.tar\" /ext/mydir/sub"), SUCCESS)
    checks.expect(os.path.exists(device.card("ext/my backup.tar")), "the quoted name with a blank")
    checks.lines("quoted extract", cli.run("tar x \"/ext/my backup.tar\" /ext/from quoted"), SUCCESS)
    checks.expect(snapshot(device.card("ext/from quoted")) == snapshot(device.card("ext/mydir/sub")),
                  "the rest of the line is the destination, blanks included")


def unpack_compressed(cli, device, checks, heatshrink_pack):
    source = device.card("ext/mydir")
    plain = device.card("ext/gnu.tar")
    host(f"tar -C '{source}' -cf '{plain}' .")
    host(f"tar -C '{source}' -czf '{device.card('ext/gnu.tgz')}' .")
    host(f"'{heatshrink_pack}' 13 6 '{plain}' '{device.card('ext/gnu.hs')}'")
    with open(device.card("ext/gnu.tgz"), "rb") as f:
        whole = f.read()
    with open(device.card("ext/cut.tgz"), "wb") as f:
        f.write(whole[: len(whole) // 2])
    for name in ["gnu.tar", "gnu.tgz", "gnu.hs"]:
        destination = "ext/from_" + name.replace(".", "_")
        checks.lines(f"tar x {name}", cli.run(f"tar x /ext/{name} /{destination}"), SUCCESS)
        checks.expect(snapshot(device.card(destination)) == snapshot(source), f"{name} unpacks to the tree")
    checks.lines("cut gzip", cli.run("tar x /ext/cut.tgz /ext/from_cut"), [r"^Decompression failed in \d+ ms $"] + FAILURE)


def pax_archive(entries, tar_format=tarfile.PAX_FORMAT):
    """An archive of (name, data) made by Python's tarfile, whatever the names."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tar_format) as archive:
        for name, data in entries:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def unpack_pax(cli, device, checks):
    source = device.card("ext/paxdir")
    files = {
        "p" * 136 + ".txt": b"one hundred and forty\n",
        "caf\u00e9/\u540d\u524d \u00fc.txt": b"utf-8\n",
        "plain.txt": b"plain\n",
    }
    for name, data in files.items():
        path = os.path.join(source, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    host(f"cd '{source}' && python3 -c 'import sys, tarfile; t = tarfile.open(sys.argv[1], \"w\"); t.add(\".\"); t.close()' "
         f"'{device.card('ext/python.tar')}'")
    host(f"tar -C '{source}' --format=posix -cf '{device.card('ext/posix.tar')}' .")
    for name in ["python.tar", "posix.tar"]:
        destination = "ext/from_" + name.replace(".", "_")
        checks.lines(f"tar x {name}", cli.run(f"tar x /ext/{name} /{destination}"), SUCCESS)
        checks.expect(snapshot(device.card(destination)) == snapshot(source), f"{name} unpacks with the exact names")

    # Names that cannot be stored fail at once, never as a cut or mangled name reported as done.
    cases = [
        ("a path beyond the reader's bounds", [("first.txt", b"1"), ("d" * 200 + "/" + "e" * 200 + "/" + "f" * 200 + "/"
                                                + "g" * 200 + "/" + "h" * 200 + "/" + "i" * 200 + "/x.txt", b"2")]),
        ("a character the card forbids", [("first.txt", b"1"), ("what?\u00e9.txt", b"2")]),
    ]
    for what, entries in cases:
        with open(device.card("ext/bad.tar"), "wb") as f:
            f.write(pax_archive(entries))
        destination = device.card("ext/from_bad")
        log_before = len(device.log_text())
        lines = cli.run("tar x /ext/bad.tar /ext/from_bad")
        checks.lines(what, lines, FAILURE)
        checks.expect(sorted(os.listdir(destination)) == ["first.txt"], f"{what}: {sorted(os.listdir(destination))}")
        checks.expect("reties" not in device.log_text()[log_before:], f"{what}: tried again")
        subprocess.run(["rm", "-rf", destination], check=True)


def main():
    board, firmware, heatshrink_pack = sys.argv[1], sys.argv[2], sys.argv[3]
    checks = Checks()
    with Device(board, firmware) as device:
        try:
            with device.session() as cli:
                usage_and_errors(cli, checks)
                pack(cli, device, checks)
                unpack_compressed(cli, device, checks, heatshrink_pack)
                unpack_pax(cli, device, checks)
        except Exception as error:  # a hang or a lost connection is a failure with the log
            checks.failures.append(f"{type(error).__name__}: {error}\n{traceback.format_exc()}")
        return checks.report("tar over TCP", device)


if __name__ == "__main__":
    sys.exit(main())
