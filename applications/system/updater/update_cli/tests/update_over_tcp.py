"""The "update" command's co-processor rows over the TCP command line of the running device,
against the board's ROM bootloader: an application and a radio stack flashed with their
progress, a missing file, a bootloader that refuses (three tries), the probe behind the debug
flag, the new radio stack reported after a reset, and a flash late enough for the supervisor's
link-error reboot, which must not come.

Usage: update_over_tcp.py <korvane-board> <korvane>
"""
import hashlib
import os
import re
import sys
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../../../services/cli/tests"))
from device_session import Checks, Device, lines_of  # noqa: E402

USAGE = r"^update <917\|917_ta\|install\|install_tar\|install_web> path$"
USAGE_DEBUG = r"^update <917\|917_ta\|917_probe\|install\|install_tar\|install_web> path$"


def image(size, minor):
    """Random bytes with the version words of radio stack 2.<minor>.0 (chip 1, ROM 7)."""
    data = bytearray(os.urandom(size))
    data[12:16] = bytes([7, 0, minor, 2])  # build, security, minor, major
    data[44:48] = bytes([3, 0, 7, 1])      # patch, customer, ROM, chip
    return bytes(data)


def put(device, name, data):
    os.makedirs(device.card("ext"), exist_ok=True)
    with open(device.card("ext/" + name), "wb") as f:
        f.write(data)


def bootloader(device, fault=None):
    request = {"cmd": "coprocessor_bootloader"}
    if fault:
        request["fault"] = fault
    reply = device.control(request)
    assert reply["ok"], reply
    return reply


def installed(device, kind, slot):
    for found in bootloader(device)["images"]:
        if found["type"] == kind and found["slot"] == slot:
            return found
    return None


def info_value(cli, key):
    for line in cli.run("device_info"):
        match = re.match(rf"^{key}\s*: (.*)$", line)
        if match:
            return match.group(1)
    return None


def usage(cli, checks):
    for command in ["update", "update 917", "update 917_ta", "update flash /ext/a.rps", "update 917_probe"]:
        checks.lines(command, cli.run(command), [r"^Usage:$", USAGE], [r"Probing"])


def flash_both(cli, device, checks):
    lines = cli.run("update 917 /ext/none.rps")
    checks.lines("missing file", lines, [r"^Firmware file not found: /ext/none\.rps\.$"], [r"retrying"])
    checks.expect(sum("not found" in line for line in lines) == 1, "missing file reported once: " + "\n".join(lines))

    application = image(40000, 1)
    put(device, "app.rps", application)
    raw = cli.run_raw("update 917 /ext/app.rps", timeout=120)
    checks.expect(b"\x1b[1A\x1b[0K\rUploading: " in raw, "the upload line overwrites itself")
    lines = lines_of(raw)
    checks.lines("update 917", lines, [r"^Starting update\.\.\.$", r"Uploading: \d+%\.\.\.$",
                                       r"Awaiting installation\.\.\. [|/\\-]$", r"^Update installed successfully\.$"])
    found = installed(device, "m4", 1)
    checks.expect(found is not None and found["sha256"] == hashlib.sha256(application).hexdigest(),
                  f"the application in slot 1: {found}")

    stack = image(60000, 42)
    put(device, "stack.rps", stack)
    lines = cli.run("update 917_ta /ext/stack.rps", timeout=120)
    checks.lines("update 917_ta", lines, [r"Uploading: \d+%\.\.\.$", r"^Update installed successfully\.$"])
    found = installed(device, "nwp", 0)
    checks.expect(found is not None and found["sha256"] == hashlib.sha256(stack).hexdigest()
                  and found["version"] == "17.2.42.0.3.0.7", f"the radio stack in slot 0: {found}")


def refused(cli, device, checks):
    bootloader(device, "nak_data")
    lines = cli.run("update 917 /ext/app.rps", timeout=120)
    bootloader(device, "clear")
    checks.lines("nak_data", lines, [r"^Update installation failed, retrying: 1/3\.\.\.$",
                                     r"^Update installation failed, retrying: 2/3\.\.\.$",
                                     r"^Update installation failed\.$"], [r"retrying: 3/3", r"successfully"])


def probe(cli, checks):
    cli.run("sysctl debug 1")
    checks.lines("usage with debug", cli.run("update"), [USAGE_DEBUG])
    lines = cli.run("update 917_probe", timeout=60)
    checks.lines("917_probe", lines, [r"^Probing\.\.\.$", r"^Success$", r"^BootLoader Version 1\.0\.0$"])
    cli.run("sysctl debug 0")


def after_reset(device, checks):
    """The new radio stack is reported from the next start on; a flash 40 s after that start,
    without the debug flag, keeps the co-processor off the link and must not reboot the device."""
    starts = device.control({"cmd": "status"})["firmware"]["starts"]
    device.control({"cmd": "reset"})
    deadline = time.monotonic() + 60
    while device.control({"cmd": "status"})["firmware"]["starts"] == starts:
        if time.monotonic() > deadline:
            raise TimeoutError("the firmware did not start again")
        time.sleep(0.1)
    started = time.monotonic()
    with device.session(timeout=90) as cli:
        deadline = time.monotonic() + 30
        while info_value(cli, "sl_nwp_firmware") is None and time.monotonic() < deadline:
            time.sleep(0.5)
        checks.expect(info_value(cli, "sl_nwp_firmware") == "17.2.42.0.3.0.7",
                      "device_info after the reset: " + str(info_value(cli, "sl_nwp_firmware")))
        time.sleep(max(0.0, 41 - (time.monotonic() - started)))
        starts = device.control({"cmd": "status"})["firmware"]["starts"]
        lines = cli.run("update 917_ta /ext/stack.rps", timeout=120)
        checks.lines("a flash 40 s after start", lines, [r"^Update installed successfully\.$"])
        # A reboot would follow a link error soon after the flash: a while to see none. The
        # co-processor starts normally and the link comes back, which a loaded machine may take
        # longer for.
        time.sleep(2)
        deadline = time.monotonic() + 30
        while info_value(cli, "sl_intercom_status") != "ok" and time.monotonic() < deadline:
            time.sleep(0.5)
        checks.lines("the link after the flash", cli.run("device_info"), [r"^sl_intercom_status\s*: ok$"])
        checks.expect(device.control({"cmd": "status"})["firmware"]["starts"] == starts,
                      "the device rebooted during or after the flash")
    checks.expect("Rebooting..." not in device.log_text(), "the supervisor rebooted")


def main():
    board, firmware = sys.argv[1], sys.argv[2]
    checks = Checks()
    with Device(board, firmware) as device:
        try:
            with device.session() as cli:
                usage(cli, checks)
                flash_both(cli, device, checks)
                refused(cli, device, checks)
                probe(cli, checks)
            after_reset(device, checks)
        except Exception as error:  # a hang or a lost connection is a failure with the log
            checks.failures.append(f"{type(error).__name__}: {error}\n{traceback.format_exc()}")
        return checks.report("update over TCP", device)


if __name__ == "__main__":
    sys.exit(main())
