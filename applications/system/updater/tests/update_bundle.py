#!/usr/bin/env python3
"""Update bundles for the tests, made with tarfile, gzip and zlib.crc32.

    update_bundle.py <out.tgz> '<json recipe>'

The recipe (every key optional):
    target          hardware target number in the manifest (47)
    version         manifest version (1)
    security_flags  the manifest's flags (0)
    stage           host path of the update stage ("" : 64 random bytes)
    firmware        host path of the firmware executable ("" : 4096 random bytes); "none" leaves it out
    firmware_fault  "damaged" (one byte flipped), "cut" (the last 100 bytes gone), "empty"
    radio           [major, minor] of a radio-stack image; absent: none
    application     true: a co-processor application image
    resources       {"name": "text"} files of the "/ext" tree
    no_manifest     true: the manifest left out
    archive_fault   "truncated" (the .tgz cut in half), "corrupted" (a byte of the compressed data
                    flipped)
    zeros           {"name": size} files of the bundle holding `size` zero bytes each, deflated
                    without ever being held whole: gigabytes pack into a few megabytes in seconds
Prints the bundle's SHA-256.
"""
import gzip
import hashlib
import io
import json
import os
import struct
import sys
import tarfile
import zlib


def dfu_suffix(data):
    head = struct.pack("<HHHH", 0xFFFF, 0xFFFF, 0xFFFF, 0x0100) + b"UFD" + bytes([16])
    crc = zlib.crc32(data + head) ^ 0xFFFFFFFF
    return head + struct.pack("<I", crc)


def rps(major, minor):
    data = bytearray(os.urandom(4096))
    data[12:16] = bytes([7, 0, minor, major])  # build, security, minor, major
    data[44:48] = bytes([3, 0, 7, 1])          # patch, customer, ROM, chip
    return bytes(data)


def read(path, size):
    if path:
        with open(path, "rb") as f:
            return f.read()
    return os.urandom(size)


def build(recipe):
    files = {}
    stage = read(recipe.get("stage", ""), 64)
    files["stage.bin"] = stage
    manifest = {"version": recipe.get("version", 1), "target": recipe.get("target", 47),
                "updater_stage": "stage.bin", "updater_stage_crc32": zlib.crc32(stage),
                "security_flags": recipe.get("security_flags", 0), "update_name": "test"}
    if recipe.get("firmware", "") != "none":
        image = read(recipe.get("firmware", ""), 4096)
        image += dfu_suffix(image)
        fault = recipe.get("firmware_fault")
        if fault == "damaged":
            image = image[:100] + bytes([image[100] ^ 0x01]) + image[101:]
        elif fault == "cut":
            image = image[:-100]
        elif fault == "empty":
            image = b""
        files["firmware.dfu"] = image
        manifest["updater_dfu"] = "firmware.dfu"
    if "radio" in recipe:
        files["radio.rps"] = rps(*recipe["radio"])
        manifest["updater_sil_radio_fw"] = "radio.rps"
    if recipe.get("application"):
        files["application.rps"] = rps(9, 9)
        manifest["updater_sil_fw"] = "application.rps"
    if "resources" in recipe:
        inner = io.BytesIO()
        with tarfile.open(fileobj=inner, mode="w") as tar:
            for name, text in recipe["resources"].items():
                add(tar, name, text.encode())
        files["resources.tar"] = inner.getvalue()
        manifest["updater_resources"] = "resources.tar"
    if not recipe.get("no_manifest"):
        files["update.json"] = json.dumps(manifest).encode()
    files.update(recipe.get("zeros", {}))
    parts = []
    for name, data in files.items():
        info = tarfile.TarInfo(name)
        info.size = data if isinstance(data, int) else len(data)
        parts += [info.tobuf(format=tarfile.USTAR_FORMAT), data, (-info.size) % tarfile.BLOCKSIZE]
    parts.append(2 * tarfile.BLOCKSIZE)
    packed = gzip_of(parts)
    fault = recipe.get("archive_fault")
    if fault == "truncated":
        packed = packed[:len(packed) // 2]
    elif fault == "corrupted":
        middle = len(packed) // 2
        packed = packed[:middle] + bytes([packed[middle] ^ 0xFF]) + packed[middle + 1:]
    return packed


ZERO_CHUNK = bytes(1 << 20)


def gzip_of(parts):
    """The gzip stream of the parts one after the other, each bytes or a count of zero bytes. A run
    of zeros is deflated a chunk at a time from a reset state (a full flush), so every whole chunk
    deflates to the same bytes and is deflated once."""
    deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
    out = [b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff"]
    crc = 0
    size = 0
    for part in parts:
        if isinstance(part, bytes):
            out.append(deflate.compress(part))
            crc = zlib.crc32(part, crc)
            size += len(part)
            continue
        whole, rest = divmod(part, len(ZERO_CHUNK))
        if whole:
            out.append(deflate.flush(zlib.Z_FULL_FLUSH))
            chunk = deflate.compress(ZERO_CHUNK) + deflate.flush(zlib.Z_FULL_FLUSH)
            out.append(chunk * whole)
            for _ in range(whole):
                crc = zlib.crc32(ZERO_CHUNK, crc)
        out.append(deflate.compress(ZERO_CHUNK[:rest]))
        crc = zlib.crc32(ZERO_CHUNK[:rest], crc)
        size += part
    out.append(deflate.flush())
    out.append(struct.pack("<II", crc, size & 0xFFFFFFFF))
    return b"".join(out)


def add(tar, name, data):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    tar.addfile(info, io.BytesIO(data))


def main():
    packed = build(json.loads(sys.argv[2]) if len(sys.argv) > 2 else {})
    with open(sys.argv[1], "wb") as f:
        f.write(packed)
    print(hashlib.sha256(packed).hexdigest())


if __name__ == "__main__":
    main()
