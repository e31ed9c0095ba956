#!/usr/bin/env python3
"""The "matter" command and the smart-home switch on a running device, with korvane-ctl playing
the smart-home controller through the board's co-processor: the sub-shell's greeting, switch,
commissioning, fabrics (also after a reset), startup mode, certification selection, factory reset
and usage lines; a malformed frame through "coprocessor_send"; the timer started and stopped from
the controller, and a timer started with Start turning the controller's switch on.

Usage: matter_over_tcp.py <korvane-board> <korvane>
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "main", "kuvo",
                                "tests"))
from kuvo_board import Checks, Device, Timer, seed_profile, wait_for  # noqa: E402

SUB_PROMPT = b"matter>: "
DONE = b"Done. Please do a manual hardware reset of both chips."
GREETING = "\r\n\x1b[30m\x1b[107m   \u2193  Matter  \x1b[0m\r\n\x1b[30m\x1b[107m  \u2197 \u2196 CLI     \x1b[0m\r\n\r\n".encode()
SWITCH = {"off": b"Switch: \x1b[31mOFF\x1b[0m", "on": b"Switch: \x1b[32mON\x1b[0m",
          "unknown": b"Switch: \x1b[33mUNKNOWN\x1b[0m"}


def status(device):
    """The board's Matter side; nothing while the board is not listening yet."""
    try:
        return device.control({"cmd": "matter_status"})
    except (OSError, ValueError):
        return {}


def stack_ready(device, timeout=60):
    return wait_for(lambda: status(device).get("ready"), timeout, 0.1)


def enter(device, wanted_switch, timeout=30):
    """A session inside "matter" once its greeting shows `wanted_switch` (the mirror follows the
    co-processor's first report shortly after the stack started). Returns the session and its
    greeting, or (None, last greeting)."""
    deadline = time.monotonic() + timeout
    while True:
        cli = device.session()
        cli.send("matter\r")
        greeting = cli.read_until(SUB_PROMPT)
        if SWITCH[wanted_switch] in greeting or time.monotonic() > deadline:
            return (cli if SWITCH[wanted_switch] in greeting else None), greeting
        cli.send("exit\r")
        cli.close()
        time.sleep(0.3)


def run(cli, command, until, timeout=30):
    """Types `command` (None: nothing) and reads until `until` (bytes); what came, without colour
    codes."""
    if command is not None:
        cli.send(command + "\r")
    data = cli.read_until(until, timeout)
    return re.sub(rb"\x1b\[[0-9;]*[A-Za-z]", b"", data).decode(errors="replace")


def fabrics(cli):
    """What "fabrics" prints (with or without a line end)."""
    return run(cli, "fabrics", b"commissioned to ", 10) + run(cli, None, b"fabric", 10)


def reset_firmware(device):
    device.control({"cmd": "reset"})
    # The co-processor was reset by the next firmware: its stack waits to be started again.
    wait_for(lambda: not status(device).get("ready"), 30, 0.05)
    return stack_ready(device)


def command_line(device, checks):
    checks.expect(stack_ready(device), f"the stack never started: {status(device)}")
    checks.expect(os.path.getsize(device.card("ext/apps_assets/matter/cd-production.der")) <= 512,
                  "the card carries the declaration")
    state = status(device)
    checks.expect(state.get("declaration_size") == os.path.getsize(device.card("ext/apps_assets/matter/cd-production.der")),
                  f"the declaration that started it: {state}")
    cli, greeting = enter(device, "off")
    checks.expect(cli is not None and greeting.endswith(GREETING + b"  " + SWITCH["off"] + b"\r\n\r\nmatter>: "),
                  f"the greeting: {greeting!r}")
    if cli is None:
        return

    # The switch from the sub-shell and from the controller; both print the switch line.
    run(cli, "switch on", SWITCH["on"])
    checks.expect(wait_for(lambda: status(device).get("switch") == "on"), "switch on: the model's switch")
    device.control({"cmd": "matter_toggle"})
    run(cli, None, SWITCH["off"])

    # Commissioning: the model's codes, then the controller completes it.
    printed = run(cli, "comm", b"seconds\r\n")
    state = status(device)
    checks.expect(f"Manual pairing code : {state.get('manual_code')}\r\n" in printed
                  and f"QR code payload     : {state.get('qr_code')}\r\n" in printed
                  and "Ready to pair for   : 900 seconds" in printed, f"comm printed {printed!r}, the model {state}")
    reply = device.control({"cmd": "matter_commission", "result": "started"})
    checks.expect(reply.get("commissioning") == "started", f"matter_commission started: {reply}")
    run(cli, None, b"Commissioning status: started")
    reply = device.control({"cmd": "matter_commission", "result": "complete"})
    checks.expect(reply.get("fabrics") == 1, f"matter_commission: {reply}")
    run(cli, None, b"Commissioning status: complete")
    run(cli, None, b"Fabrics count: 1")
    printed = fabrics(cli)
    checks.expect("device is commissioned to 1 fabric" in printed, f"fabrics: {printed!r}")

    # Bad arguments print the usage lines.
    printed = run(cli, "switch maybe", b"on|off")
    checks.expect("Usage: switch <state>\r\n  state: on|off" in printed, f"switch usage: {printed!r}")
    printed = run(cli, "startup", b"toggle|last")
    checks.expect("Usage: startup <mode>\r\n  mode: off|on|toggle|last" in printed, f"startup usage: {printed!r}")

    # A malformed frame from the co-processor is dropped; the firmware runs on.
    reply = device.control({"cmd": "coprocessor_send", "channel": 8, "data": "0200", "size": 537})
    checks.expect(reply.get("ok"), f"coprocessor_send: {reply}")
    checks.expect(wait_for(lambda: "Dropping frame of 537 bytes" in device.log_text()), "the 537-byte frame's warning")

    # The startup mode takes effect at the co-processor's next start: toggle inverts the switch.
    run(cli, "startup toggle", b"startup toggle\r\n")
    checks.expect(wait_for(lambda: status(device).get("startup_mode") == "toggle"), "startup mode toggle")
    cli.send("exit\r")
    cli.close()
    checks.expect(reset_firmware(device), "the stack started again after the reset")
    cli, greeting = enter(device, "on")
    checks.expect(cli is not None, f"after the reset the switch is inverted: {greeting!r}")
    if cli is None:
        return
    printed = fabrics(cli)
    checks.expect("device is commissioned to 1 fabric" in printed, f"fabrics after the reset: {printed!r}")

    # Certification declarations.
    printed = run(cli, "cd", b"certification testing\r\n")
    checks.expect(all(line in printed for line in (
        "configured CD : (not set)\r\n", "effective  CD : production\r\n",
        "\tproduction:\tfor end users\r\n", "\tdevelopment:\tfor in-house development and testing\r\n",
        "\tcertification:\tfor performing certification testing\r\n")), f"cd: {printed!r}")
    run(cli, "cd development", DONE)
    with open(device.card("ext/apps_data/matter/cd_selection.txt")) as f:
        checks.expect(f.read() == "dev", "cd development stores dev")

    # Factory reset: no fabric left.
    run(cli, "reset", DONE)
    checks.expect(wait_for(lambda: status(device).get("fabrics") == 0), "the model forgot its fabrics")
    run(cli, None, b"Fabrics count: 0")
    printed = fabrics(cli)
    checks.expect("device is not commissioned to any fabric" in printed, f"fabrics after reset: {printed!r}")
    cli.send("exit\r")
    cli.close()


def smart_home(device, checks):
    """The controller's first switch after boot already starts the timer; off stops it; the timer
    started with Start (smart home on) turns the controller's switch on."""
    timer = Timer(device)
    checks.expect(timer.start_screen(), "the timer application's Start scene")
    checks.expect(stack_ready(device), "the stack started")
    # The model's report after BackendReady was the timer's initial state, not a command.
    checks.expect(timer.wait_log(r"\[Matter\] Switch state: OFF", 1), "the first report was mirrored")
    device.control({"cmd": "matter_toggle", "state": "on"})
    checks.expect(timer.wait_timer_log("Started", 1), "the controller's On started the timer")
    device.control({"cmd": "matter_toggle", "state": "off"})
    checks.expect(timer.wait_timer_log("Stopped", 1), "the controller's Off stopped it")
    checks.expect(wait_for(lambda: status(device).get("switch") == "off"), "the switch is off")
    # The controller's Off sends the application back to its Start scene, and a key that comes
    # during that move is not taken; a loaded machine stretches the move. Ok is pressed again until
    # the timer starts: in a Simple timer's scene a second Ok changes nothing.
    started = False
    for _ in range(4):
        timer.click("ok")
        started = timer.wait_timer_log("Started", 2, 5)
        if started:
            break
    checks.expect(started, "Ok started the timer")
    checks.expect(wait_for(lambda: status(device).get("switch") == "on"), "the timer turned the switch on")


def main():
    board, firmware = sys.argv[1:3]
    checks = Checks()
    with Device(board, firmware) as device:
        try:
            command_line(device, checks)
        except (OSError, TimeoutError, ConnectionError, ValueError) as error:
            checks.expect(False, f"{type(error).__name__}: {error}")
    if checks.failures:
        return checks.report("matter_over_tcp", device)
    with Device(board, firmware) as device:
        seed_profile(device, {"type": "SIMPLE", "total_time_ms": 25 * 60000})
        try:
            smart_home(device, checks)
        except (OSError, TimeoutError, ConnectionError, ValueError) as error:
            checks.expect(False, f"{type(error).__name__}: {error}")
    return checks.report("matter_over_tcp", device)


if __name__ == "__main__":
    sys.exit(main())
