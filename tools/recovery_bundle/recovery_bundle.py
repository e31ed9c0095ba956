#!/usr/bin/env python3
"""The recovery update a factory reset installs, unpacked into the backup partition's tree.

    recovery_bundle.py <folder> <update_stage> <firmware.dfu> <ext tree> <target> <name>

Writes into <folder>: "update_stage", "korvane.dfu", "resources.tar" (the "/ext" tree the build
makes) and "update.json" naming them. A file whose content is already there is left untouched, so
that the board, which copies changed files onto the card, copies nothing it already has.
"""
import io
import json
import os
import sys
import tarfile
import zlib


def put(path, data):
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except OSError:
        pass
    temporary = path + ".tmp"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


def resources(tree):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for folder, folders, files in os.walk(tree):
            folders.sort()
            for name in sorted(files):
                path = os.path.join(folder, name)
                info = tar.gettarinfo(path, os.path.relpath(path, tree))
                # The same tree gives the same archive, whenever and by whom it was built.
                info.mtime, info.uid, info.gid, info.uname, info.gname = 0, 0, 0, "", ""
                with open(path, "rb") as f:
                    tar.addfile(info, f)
    return out.getvalue()


def main():
    folder, stage_path, dfu_path, tree, target, name = sys.argv[1:7]
    os.makedirs(folder, exist_ok=True)
    with open(stage_path, "rb") as f:
        stage = f.read()
    with open(dfu_path, "rb") as f:
        put(os.path.join(folder, "korvane.dfu"), f.read())
    put(os.path.join(folder, "update_stage"), stage)
    put(os.path.join(folder, "resources.tar"), resources(tree))
    manifest = {"version": 1, "target": int(target), "updater_stage": "update_stage",
                "updater_stage_crc32": zlib.crc32(stage), "updater_dfu": "korvane.dfu",
                "updater_resources": "resources.tar", "update_name": name}
    put(os.path.join(folder, "update.json"), json.dumps(manifest, indent=1).encode())


if __name__ == "__main__":
    main()
