#!/usr/bin/env python3
"""The co-processor's information and shell over the TCP command line of a running device:
"device_info" lists what the board's co-processor reports, a value changed with korvane-ctl shows
after a reset, "sl_cli" reaches the co-processor's shell and "exit" comes back, a second
connection cannot take the shell from the first, and a list without its final item leaves the
co-processor unreported.

Usage: coprocessor_over_tcp.py <korvane-board> <korvane> <korvane-ctl>
"""
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "cli", "tests"))
from device_session import Checks, Device, lines_of  # noqa: E402

NEW_MAC = "02:12:34:56:78:9a"


def ctl(tool, device, *args):
    result = subprocess.run([tool, "--dir", os.path.join(device.folder, "board"), *args], capture_output=True,
                            text=True, timeout=30)
    return json.loads(result.stdout or "{}")


def device_info(device):
    """device_info's lines as (key, value), read on a fresh session (after a reset, the next
    firmware's)."""
    with device.session() as cli:
        lines = cli.run("device_info")
    pairs = []
    for line in lines:
        match = re.match(r"^(\w+) +: (.*)$", line)
        if match:
            pairs.append((match.group(1), match.group(2)))
    return pairs


def reset_and_wait(tool, device, timeout=60):
    """Resets the firmware and waits until the co-processor has sent its list to the next one."""
    before = ctl(tool, device, "coprocessor_info")["lists_sent"]
    ctl(tool, device, "reset")
    deadline = time.monotonic() + timeout
    while ctl(tool, device, "coprocessor_info")["lists_sent"] <= before:
        if time.monotonic() > deadline:
            raise TimeoutError("the co-processor never sent its list to the restarted firmware")
        time.sleep(0.1)


def reported_device_info(device, timeout=30):
    """device_info once the co-processor's list has been taken in."""
    deadline = time.monotonic() + timeout
    while True:
        pairs = device_info(device)
        if (pairs and pairs[-1] == ("sl_intercom_status", "ok")) or time.monotonic() > deadline:
            return pairs
        time.sleep(0.2)


def main():
    board, firmware, tool = sys.argv[1:4]
    checks = Checks()
    with Device(board, firmware) as device:
        try:
            # The list the model sends, as device_info shows it, and "ok" last.
            pairs = reported_device_info(device)
            items = [(i["key"], i["value"]) for i in ctl(tool, device, "coprocessor_info")["items"]]
            checks.expect(len(items) == 7, f"the model lists seven items: {items}")
            sl_pairs = [p for p in pairs if p[0].startswith("sl_") and p[0] != "sl_intercom_status"]
            checks.expect(sl_pairs == items, f"device_info lists the model's values\n{pairs}")
            checks.expect(pairs and pairs[-1] == ("sl_intercom_status", "ok"), f"the co-processor reported\n{pairs}")

            # A changed value reaches the firmware at the next link-up.
            reply = ctl(tool, device, "coprocessor_info", "key=sl_wifi_mac", "value=" + NEW_MAC)
            checks.expect(reply.get("ok"), f"coprocessor_info key=... value=...: {reply}")
            reset_and_wait(tool, device)
            pairs = reported_device_info(device)
            checks.expect(("sl_wifi_mac", NEW_MAC) in pairs, f"after the reset the new value shows\n{pairs}")

            # The co-processor's shell, and back.
            with device.session() as first, device.session() as second:
                attached = first.run_raw("sl_cli")
                checks.expect(attached.endswith(b"\r\n917>: "), f"sl_cli shows the co-processor's prompt: {attached!r}")
                answer = lines_of(first.run_raw("echo hello"))
                checks.expect("hello" in answer, f"echo hello answers hello: {answer}")
                refused = second.run_raw("sl_cli")
                checks.expect(b"917>: " not in refused and b"can only be run once" in refused,
                              f"a second connection's sl_cli does not attach: {refused!r}")
                answer = lines_of(first.run_raw("echo again"))
                checks.expect("again" in answer, f"the first session is unharmed: {answer}")
                back = first.run_raw("exit")
                checks.expect(b"917" not in back and back.endswith(b">: "), f"exit returns to the device: {back!r}")
                answer = first.run("uptime")
                checks.expect(any(line.startswith("Uptime:") for line in answer),
                              f"the device's own commands answer again: {answer}")
                attached = second.run_raw("sl_cli")
                checks.expect(attached.endswith(b"917>: "), f"now the second connection gets the shell: {attached!r}")
                second.run_raw("exit")

            # A list without its final item: the co-processor counts as not reported.
            reply = ctl(tool, device, "coprocessor_info", "fault=no_last")
            checks.expect(reply.get("fault") == "no_last", f"the fault is armed: {reply}")
            reset_and_wait(tool, device)
            # The list has gone out; without its final item it never counts, however long one asks.
            for _ in range(3):
                pairs = device_info(device)
                checks.expect(pairs and pairs[-1] == ("sl_intercom_status", "error"), f"device_info says error\n{pairs}")
                checks.expect(not any(p[0] in dict(items) for p in pairs), f"and lists no co-processor values\n{pairs}")
                time.sleep(0.5)
        except (OSError, ValueError, KeyError, TimeoutError, ConnectionError) as error:
            checks.expect(False, f"{type(error).__name__}: {error}")
        return checks.report("co-processor over TCP", device)


if __name__ == "__main__":
    sys.exit(main())
