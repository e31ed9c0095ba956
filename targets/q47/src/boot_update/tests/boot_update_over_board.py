#!/usr/bin/env python3
"""The update-stage loader through the running board and firmware. For each case the card gets a
pointer file, a manifest and a stage, the boot record's boot mode becomes Update (byte 12 of
backup_ram.bin), and the board's reset line restarts the firmware. A refusal ends in a normal start
(boot mode Normal, the command line answering) and nothing else; a success runs the stand-in stage, which notes the size and
CRC-32 of the bytes it was started from, and then the normal start.

Usage: boot_update_over_board.py <korvane-board> <korvane> <update_stage_stand_in>
"""
import json
import os
import shutil
import sys
import traceback
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "..",
                                "applications", "services", "cli", "tests"))
from device_session import Checks, Device  # noqa: E402

BOOT_MODE_OFFSET = 12
STAGE_MAX = 2097152


def card_write(device, path, data):
    host = device.card(path)
    os.makedirs(os.path.dirname(host), exist_ok=True)
    with open(host, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def stage_log(device):
    try:
        with open(os.path.join(device.folder, "board", "update_stage.log")) as f:
            return f.read().splitlines()
    except OSError:
        return []


def manifest(stage, crc=None, stage_name="stage.bin"):
    crc = zlib.crc32(stage) if crc is None else crc
    return json.dumps({"version": 1, "target": 3, "updater_stage": stage_name, "updater_stage_crc32": crc})


def boot_mode(device):
    with open(os.path.join(device.folder, "board", "backup_ram.bin"), "rb") as f:
        f.seek(BOOT_MODE_OFFSET)
        return f.read(1)[0]


def start_in_update_mode(device):
    """Boot mode Update, the reset line, and the wait for the normal start that follows: the
    update-mode start never serves the command line, so a prompt means the firmware that came
    after it runs."""
    with open(os.path.join(device.folder, "board", "backup_ram.bin"), "r+b") as f:
        f.seek(BOOT_MODE_OFFSET)
        f.write(b"\x01")
    reply = device.control({"cmd": "reset"})
    if not reply.get("ok"):
        raise RuntimeError(f"reset: {reply}")
    device.session(timeout=60).close()
    if boot_mode(device) != 0:
        raise RuntimeError("the boot mode stayed Update")


def main():
    board, firmware, stand_in = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(stand_in, "rb") as f:
        stage = f.read()
    if len(stage) >= STAGE_MAX:
        print(f"the stand-in stage is {len(stage)} bytes, too large for the cases")
        return 1
    # An executable padded at its end still runs, so the size limits can be tried exactly.
    largest = stage + b"\0" * (STAGE_MAX - len(stage))
    too_large = largest + b"\0"

    def standard(device, pointer="/ext/update/staging/update.json", body=None, data=stage):
        card_write(device, "ext/update/staging/stage.bin", data)
        card_write(device, "ext/update/staging/update.json", body if body is not None else manifest(data))
        card_write(device, "ext/.sys_update.txt", pointer)

    def long_pointer(device, length):
        folder = "ext/" + "p" * (length - len("/ext/") - len("/update.json"))
        card_write(device, folder + "/stage.bin", stage)
        card_write(device, folder + "/update.json", manifest(stage))
        card_write(device, "ext/.sys_update.txt", "/" + folder + "/update.json")

    def padded_manifest(size):
        text = manifest(stage)
        return text[:-1] + " " * (size - len(text)) + "}"

    def recovery(device):
        card_write(device, "bkp/recovery/stage.bin", stage)
        card_write(device, "bkp/recovery/update.json", manifest(stage))
        card_write(device, "ext/.sys_update.txt", "/bkp/recovery/update.json")

    # (what, arrange, image the stage must report or None for a refusal)
    cases = [
        ("a good update", lambda d: standard(d), stage),
        ("a pointer of 255 bytes", lambda d: long_pointer(d, 255), stage),
        ("a pointer of 256 bytes", lambda d: long_pointer(d, 256), None),
        ("an empty pointer", lambda d: card_write(d, "ext/.sys_update.txt", ""), None),
        ("no pointer", lambda d: os.remove(d.card("ext/.sys_update.txt")), None),
        ("a manifest of 2047 bytes", lambda d: standard(d, body=padded_manifest(2047)), stage),
        ("a manifest of 2048 bytes", lambda d: standard(d, body=padded_manifest(2048)), None),
        ("a manifest that does not parse", lambda d: standard(d, body="{\"version\": 1,"), None),
        ("a stage of exactly 2 MiB", lambda d: standard(d, data=largest), largest),
        ("a stage one byte larger", lambda d: standard(d, data=too_large), None),
        ("an empty stage", lambda d: standard(d, data=b""), None),
        ("a CRC mismatch", lambda d: standard(d, body=manifest(stage, crc=zlib.crc32(stage) ^ 1)), None),
        ("the recovery update on the backup partition", recovery, stage),
        ("a path with ..", lambda d: standard(d, pointer="/ext/update/x/../staging/update.json"), None),
        ("a stage named outside the card's rules", lambda d: standard(d, body=manifest(stage, stage_name="../staging/stage.bin")),
         None),
        ("a stage the host cannot execute", lambda d: standard(d, data=b"#!not an image\n"), b"not run"),
    ]

    checks = Checks()
    with Device(board, firmware) as device:
        try:
            device.session().close()
            for what, arrange, expected in cases:
                shutil.rmtree(device.card("ext/update"), ignore_errors=True)
                arrange(device)
                before = stage_log(device)
                start_in_update_mode(device)
                after = stage_log(device)
                new = after[len(before):]
                if expected is None or expected == b"not run":
                    checks.expect(new == [], f"{what}: the stage ran: {new}")
                else:
                    wanted = f"ran size={len(expected)} crc32={zlib.crc32(expected):08x}"
                    checks.expect(new == [wanted], f"{what}: stage log {new}, wanted {wanted}")

            # A card that does not answer: the loader gives up and the device starts normally.
            standard(device)
            device.control({"cmd": "card", "present": 0})
            before = stage_log(device)
            start_in_update_mode(device)
            checks.expect(stage_log(device) == before, "without a card the stage ran")
            device.control({"cmd": "card", "present": 1})
        except Exception as error:  # a hang or a lost board is a failure with the log
            checks.failures.append(f"{type(error).__name__}: {error}\n{traceback.format_exc()}")
        return checks.report("update-stage loader over the board", device)


if __name__ == "__main__":
    sys.exit(main())
