#!/usr/bin/env python3
"""Light at the sensor reaches every output on a running device: each "light" command of the
board moves the OLED's contrast (the "oled" state), the front matrix's brightness (its picture is
sent again: the "front" transfers) and the status lights' brightness (the board's status-light
record) to the values of the level the light gives, within the sensor's five-sample window.

Usage: brightness_on_board.py <korvane-board> <korvane> <korvane-ctl>
"""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "tests"))
from device_session import free_port  # noqa: E402

# (lux, back display contrast, status lights brightness) of the level that light settles on.
CASES = [
    (100, 9, 30),    # the board's light at start: level 3
    (5000, 53, 90),  # level 9
    (3, 4, 5),       # darkness: level 0
]
# Five samples a second apart, with room for a busy machine.
WINDOW_S = 20



def ctl_json(ctl, board_dir, *args):
    result = subprocess.run([ctl, "--dir", board_dir, *args], capture_output=True, text=True, timeout=30)
    return json.loads(result.stdout or "{}")


def outputs(ctl, board_dir):
    oled = ctl_json(ctl, board_dir, "oled")
    lights = ctl_json(ctl, board_dir, "status_lights")
    front = ctl_json(ctl, board_dir, "front")
    return oled.get("contrast"), lights.get("brightness"), front.get("transfers", 0)


def main():
    board, firmware, ctl = sys.argv[1], sys.argv[2], sys.argv[3]
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        board_dir = os.path.join(folder, "board")
        log = open(os.path.join(folder, "board.log"), "wb")
        env = dict(os.environ, KORVANE_CLI_PORT=str(free_port()))
        process = subprocess.Popen([board, "--dir", board_dir, "--firmware", firmware],
                                   stdout=log, stderr=subprocess.STDOUT, env=env)
        try:
            deadline = time.monotonic() + 60
            while not os.path.exists(os.path.join(board_dir, "control.sock")):
                if time.monotonic() > deadline:
                    raise TimeoutError("no control socket")
                time.sleep(0.1)
            for lux, contrast, brightness in CASES:
                transfers_before = outputs(ctl, board_dir)[2]
                reply = ctl_json(ctl, board_dir, "light", f"lux={lux}")
                if not reply.get("ok"):
                    failures.append(f"light lux={lux}: {reply}")
                    continue
                asked = time.monotonic()
                seen = None
                while time.monotonic() - asked < WINDOW_S:
                    seen = outputs(ctl, board_dir)
                    if seen[0] == contrast and seen[1] == brightness:
                        break
                    time.sleep(0.2)
                if seen is None or seen[:2] != (contrast, brightness):
                    failures.append(f"{lux} lux: contrast and lights {seen[:2] if seen else None}, "
                                    f"expected {(contrast, brightness)}")
                elif lux != CASES[0][0] and seen[2] <= transfers_before:
                    failures.append(f"{lux} lux: the front picture was not sent again ({seen[2]} transfers)")
                else:
                    print(f"{lux} lux: contrast {contrast}, status lights {brightness} after "
                          f"{time.monotonic() - asked:.1f} s")
        except (OSError, ValueError, TimeoutError) as error:
            failures.append(f"{type(error).__name__}: {error}")
        finally:
            process.terminate()
            process.wait(timeout=30)
            log.close()
            if failures:
                with open(os.path.join(folder, "board.log"), errors="replace") as f:
                    print("--- board and firmware\n" + "".join(f.readlines()[-40:]))
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
