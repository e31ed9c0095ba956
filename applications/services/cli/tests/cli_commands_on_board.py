#!/usr/bin/env python3
"""The command list and the built-in commands "display" and "audio" on a running device, over the
TCP command line, seen on the board's displays and in its amplifier's capture:

- `help` lists exactly the commands the device has (its built-in ones, the command table's rows
  and the shell's own), and with the debug flag (`sysctl debug 1`) exactly those and the debug
  commands; `sysctl debug 0` takes them away again;
- "display show" puts a picture from the card over everything on either display until Ctrl+C or
  until the client leaves, and refuses a file that is no picture; "display brightness" sets a
  manual level (the OLED's contrast and the status lights follow) and "auto" gives the level back
  to the light;
- "audio start" plays a sound file (the amplifier receives its samples after the fade-in) and
  returns at once; "audio stop" cuts a long one short.

Usage: cli_commands_on_board.py <korvane-board> <korvane>
"""
import os
import re
import sys
import time

from device_session import Checks, Device, faded_in, png_bytes, png_lit, png_rows, samples_of, tone, wait_for

BUILT_IN = ["device_info", "sysctl", "display", "light_sensor", "audio", "sl_cli", "date", "timezone"]
COMMAND_TABLE = ["log", "free_blocks", "unit_tests", "uptime", "tar", "power", "netstat", "status_lights", "update",
                 "crypto_backup", "tls_crypto_test", "free", "loader", "fetch", "top", "matter", "storage", "input",
                 "echo", "fontstat"]
SHELL = ["help", "?", "exit"]
DEBUG = ["gpio", "factory_reset", "otp"]

# (manual value, the OLED's contrast and the status lights' brightness of its level); "auto" is the
# board's light at start, 100 lux: level 3.
BRIGHTNESS = [("100", 71, 90), ("40", 13, 40), ("auto", 9, 30)]

FOLDER = "ext/cli_commands"
FRONT_PICTURE = [[1 if (x // 3 + y) % 2 == 0 else 0 for x in range(72)] for y in range(16)]
BACK_PICTURE = [[255 if (x // 8 + y // 8) % 2 == 0 else 0 for x in range(160)] for y in range(80)]


def listed(cli):
    """The command names `help` prints, in its order."""
    text = "\n".join(cli.run("help"))
    match = re.search(r"Available commands:(.*)Find out more:", text, re.S)
    return match.group(1).split() if match else []


def same_commands(checks, what, names, expected):
    missing = sorted(set(expected) - set(names))
    extra = sorted(set(names) - set(expected))
    checks.expect(not missing and not extra and len(names) == len(set(names)),
                  f"{what}: missing {missing}, not expected {extra}, listed {names}")


def help_lists(device, checks):
    with device.session() as cli:
        cli.run("sysctl debug 0")
        same_commands(checks, "help", listed(cli), BUILT_IN + COMMAND_TABLE + SHELL)
        cli.run("sysctl debug 1")
        same_commands(checks, "help in debug mode", listed(cli), BUILT_IN + COMMAND_TABLE + DEBUG + SHELL)
        cli.run("sysctl debug 0")
        same_commands(checks, "help after debug mode", listed(cli), BUILT_IN + COMMAND_TABLE + SHELL)


def front_lit(device):
    return png_lit(device.control({"cmd": "front"})["png"])


def oled(device):
    return png_rows(device.control({"cmd": "oled"})["png"])


def display(device, checks):
    os.makedirs(device.card(FOLDER), exist_ok=True)
    with open(device.card(f"{FOLDER}/front.png"), "wb") as f:
        f.write(png_bytes([[255 * lit for lit in row for _ in range(3)] for row in FRONT_PICTURE], 3))
    with open(device.card(f"{FOLDER}/back.png"), "wb") as f:
        f.write(png_bytes(BACK_PICTURE, 1))
    with open(device.card(f"{FOLDER}/notes.txt"), "wb") as f:
        f.write(b"not a picture\n")

    # Ctrl+C ends the front picture.
    with device.session() as cli:
        cli.send(f"display show front /{FOLDER}/front.png\r")
        checks.expect(wait_for(lambda: front_lit(device) == FRONT_PICTURE, 15),
                      f"the front display does not show the picture: {device.control({'cmd': 'front'})['png']}")
        cli.send("\x03")
        cli.read_until(b">: ")
        checks.expect(wait_for(lambda: front_lit(device) != FRONT_PICTURE), "the picture stayed after Ctrl+C")

    # A client that leaves ends the back picture, which covers the status bar too.
    cli = device.session()
    cli.send(f"display show back /{FOLDER}/back.png\r")
    checks.expect(wait_for(lambda: oled(device) == BACK_PICTURE, 15),
                  f"the back display does not show the picture: {device.control({'cmd': 'oled'})['png']}")
    cli.close()
    checks.expect(wait_for(lambda: oled(device) != BACK_PICTURE), "the picture stayed after the client left")

    with device.session() as cli:
        lines = cli.run(f"display show back /{FOLDER}/notes.txt")
        checks.lines("a text file", lines, [f"^Error! Unable to set '/{FOLDER}/notes.txt' as image source$"])

        def outputs():
            return (device.control({"cmd": "oled"}).get("contrast"),
                    device.control({"cmd": "status_lights"}).get("brightness"))
        for value, contrast, lights in BRIGHTNESS:
            cli.run(f"display brightness {value}")
            checks.expect(wait_for(lambda: outputs() == (contrast, lights), 20),
                          f"brightness {value}: contrast and lights {outputs()}, expected {(contrast, lights)}")


def audio(device, checks):
    with open(device.card(f"{FOLDER}/tone.snd"), "wb") as f:
        f.write(tone(0.5))
    with open(device.card(f"{FOLDER}/long.snd"), "wb") as f:
        f.write(tone(5.0, frequency=440))
    checks.expect(device.amplifier_quiet(), f"the amplifier never fell silent: {device.control({'cmd': 'amplifier'})}")
    with device.session() as cli:
        printed = []
        heard = device.heard(lambda: printed.extend(cli.run(f"audio start /{FOLDER}/tone.snd")))
        want = faded_in(samples_of(tone(0.5)))
        head = list(heard[:2048])
        checks.expect(len(heard) >= len(want) and all(abs(a - b) <= 1 for a, b in zip(head, want)),
                      f"the tone: heard {len(heard)} samples starting {head[40:50]}, "
                      f"expected {len(want)} starting {want[40:50]}")
        checks.lines("audio start", printed, unwanted=["File", "Failed"])

        def start_then_stop():
            cli.run(f"audio start /{FOLDER}/long.snd")
            time.sleep(1.0)
            cli.run("audio stop")
        heard = device.heard(start_then_stop)
        sounding = sum(1 for sample in heard if abs(sample) > 64)
        checks.expect(0 < sounding < 44100 * 4, f"the stopped sound: {sounding} sounding samples of 5 s")


def main():
    board, firmware = sys.argv[1:3]
    checks = Checks()
    with Device(board, firmware) as device:
        try:
            device.wait_desktop_settled()
            help_lists(device, checks)
            display(device, checks)
            audio(device, checks)
            with device.session() as cli:
                checks.lines("afterwards", cli.run("echo still here"), ["^still here$"])
        except (OSError, TimeoutError, KeyError, ValueError) as error:
            checks.expect(False, f"{type(error).__name__}: {error}")
        return checks.report("help, display and audio on the board", device)


if __name__ == "__main__":
    sys.exit(main())
