#!/usr/bin/env python3
"""Hostile animation files on the card of a running device (board and firmware).

Each Lottie file of the table is shown by the Lottie player and as the timer's progress
animation: the firmware never crashes, `loader kill` and a move of the switch finish in time while
the file is shown, the saved running timer comes back normally after a reset, and nothing outside
the card is opened (a canary file beside the board folder, which is the firmware's working
folder, is watched). An ".anim" file that declares more frames than it stores logs one line,
stops its player and leaves the application answering keys.

Usage: card_files_on_board.py <korvane-board> <korvane>
"""
import ctypes
import os
import re
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "main", "kuvo", "tests"))
from kuvo_board import RED, Checks, Device, Timer, wait_for  # noqa: E402

PROGRESS = "ext/apps_assets/kuvo/lottie/progress_kuvo_41x16.json"
# The device promises 2 s while a file is shown (the slowest is printed against it); a frozen
# interface waits for minutes. The checks allow three times that, since a loaded two-core machine
# running other tests beside this one has taken 3.9 s for a switch; sanitizer builds run every
# call several times slower, so they get more.
PROMISED_S = 2.0
LIMIT_S = 3 * PROMISED_S
SANITIZED_LIMIT_S = 15.0

KS = '"ks":{"o":{"a":0,"k":100},"r":{"a":0,"k":0},"p":{"a":0,"k":[0,0]},"a":{"a":0,"k":[0,0]},"s":{"a":0,"k":[100,100]}}'
TRANSFORM = ('{"ty":"tr","p":{"a":0,"k":[0,0]},"a":{"a":0,"k":[0,0]},"s":{"a":0,"k":[100,100]},"r":{"a":0,"k":0},'
             '"o":{"a":0,"k":100}}')
SQUARE = ('{"ty":"rc","d":1,"s":{"a":0,"k":[6,6]},"p":{"a":0,"k":[8,8]},"r":{"a":0,"k":0}},'
          '{"ty":"fl","c":{"a":0,"k":[1,1,1,1]},"o":{"a":0,"k":100},"r":1}')


def composition(assets, layers):
    return ('{"v":"5.7.4","fr":30,"ip":0,"op":60,"w":41,"h":16,"ddd":0,"assets":[' + assets + '],"layers":['
            + layers + "]}")


def shape_layer(shapes):
    return '{"ddd":0,"ind":1,"ty":4,"nm":"s","sr":1,' + KS + ',"ao":0,"ip":0,"op":60,"st":0,"bm":0,"shapes":[' + shapes + "]}"


def nested(depth):
    return composition("", shape_layer('{"ty":"gr","it":[' * depth + SQUARE + ("," + TRANSFORM + "]}") * depth))


def repeater(copies):
    rp = ('{"ty":"rp","c":{"a":0,"k":' + copies + '},"o":{"a":0,"k":0},"m":1,"tr":{"ty":"tr","p":{"a":0,"k":[1,0]},'
          '"a":{"a":0,"k":[0,0]},"s":{"a":0,"k":[100,100]},"r":{"a":0,"k":0},"so":{"a":0,"k":100},"eo":{"a":0,"k":100}}}')
    return composition("", shape_layer('{"ty":"gr","it":[' + SQUARE + "," + rp + "," + TRANSFORM + "]}"))


def million_shapes():
    """10^6 squares from six levels of precompositions, each showing the next ten times."""
    assets = []
    for level in range(7):
        if level < 6:
            layers = ",".join('{"ty":0,"refId":"l%d","w":41,"h":16,%s,"ip":0,"op":60,"st":0}' % (level + 1, KS)
                              for _ in range(10))
        else:
            layers = shape_layer(SQUARE)
        assets.append('{"id":"l%d","layers":[%s]}' % (level, layers))
    return composition(",".join(assets), '{"ty":0,"refId":"l0","w":41,"h":16,%s,"ip":0,"op":60,"st":0}' % KS)


def outside_image():
    # Resolved against the working folder: the board folder, whose neighbour is the canary.
    return composition('{"id":"img","w":1,"h":1,"u":"../","p":"canary.png","e":0}',
                       '{"ty":2,"refId":"img",' + KS + ',"ip":0,"op":60,"st":0}')


CASES = [
    # name, content, plays
    ("nesting 200", nested(200), True),
    ("nesting 5000", nested(5000), False),
    ("repeater of 10^8 copies", repeater("100000000"), False),
    ("10^6 shapes", million_shapes(), False),
    ("image path out of the card", outside_image(), False),
    ("truncated", nested(3)[:300], False),
    ("empty", "", False),
]


class Canary:
    """A file beside the board folder and an inotify watch on its folder: any open of it is seen."""
    IN_OPEN = 0x20
    IN_ACCESS = 0x01

    def __init__(self, folder):
        self.path = os.path.join(folder, "canary.png")
        with open(self.path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or self.libc.inotify_add_watch(self.fd, self.path.encode(), self.IN_OPEN | self.IN_ACCESS) < 0:
            raise OSError(ctypes.get_errno(), "inotify")

    def touched(self):
        try:
            return len(os.read(self.fd, 4096)) > 0
        except BlockingIOError:
            return False

    def close(self):
        os.close(self.fd)


def broken_anim():
    """A 4 x 2 animation of three raw frames that declares six display frames."""
    frames = b"".join(struct.pack("<BBH", 0, 1, 24) + bytes([c]) * 24 for c in (0x40, 0x80, 0xC0))
    section = struct.pack("<IIIB", 0, 5, 36 + 21, 0) + b"default\0"
    header = b"bicycle0" + struct.pack("<BBBBBHB", 0, 4, 2, 0, 10, 0, 0)
    header += struct.pack("<IIIII", len(section), len(frames), 1, 3, 6)
    return header + section + frames


class Crashed(Exception):
    pass


SPENT = []


def timed(action, done, limit):
    start = time.monotonic()
    action()
    finished = wait_for(done, 30)
    spent = time.monotonic() - start
    SPENT.append(spent)
    return finished and spent <= limit, spent


def main():
    # The board runs in its own folder: relative paths would not reach the programs.
    board, firmware = (os.path.abspath(path) for path in sys.argv[1:3])
    limit = SANITIZED_LIMIT_S if re.search(r"build-(asan|tsan)", firmware) else LIMIT_S
    checks = Checks()
    device = Device(board, firmware, in_board_folder=True)
    canary = Canary(device.folder)
    with device:
        timer = Timer(device)
        crashes = lambda: timer.count(r"\[CRASH\]")  # noqa: E731

        def alive(name):
            """Stops the scenario at a crash: every later wait would only wait for a dead firmware."""
            if crashes():
                raise Crashed(f"{name}: the firmware crashed")
        starts = lambda name: timer.count(r"\[Loader\] Starting " + name + r"\s*$")  # noqa: E731
        try:
            checks.expect(timer.start_screen(), "the main position did not start the timer application")
            with device.session() as cli:
                for name, content, plays in CASES:
                    for path in ("ext/hostile.json", PROGRESS):
                        with open(device.card(path), "w") as f:
                            f.write(content)

                    # The Lottie player shows the file; the loader stops it, and the switch replaces it.
                    for how in ("loader kill", "switch"):
                        before = starts("Lottie Player")
                        cli.run("loader open lottie_player /ext/hostile.json")
                        checks.expect(wait_for(lambda: starts("Lottie Player") > before, 30), f"{name}: no player")
                        time.sleep(1.0)
                        alive(name)
                        if how == "loader kill":
                            lines = []
                            ok, spent = timed(lambda: lines.extend(cli.run("loader kill")),
                                              lambda: any("App stopped successfully" in line for line in lines), limit)
                        else:
                            menus = starts("AppsMenu")
                            ok, spent = timed(lambda: timer.switch("apps"), lambda: starts("AppsMenu") > menus, limit)
                            kuvos = starts("Kuvo")
                            timer.switch("kuvo")
                            checks.expect(wait_for(lambda: starts("Kuvo") > kuvos, 30), f"{name}: no timer after the switch")
                        alive(name)
                        checks.expect(ok, f"{name}: {how} with the player took {spent:.1f} s")

                    # The timer runs with the file as its progress animation, comes back after a
                    # reset, and the switch still moves it away.
                    time.sleep(1.0)
                    started = timer.timer_logs("Started")
                    timer.click("ok")
                    checks.expect(timer.wait_timer_log("Started", started + 1), f"{name}: Ok did not start the timer")
                    checks.expect(wait_for(lambda: timer.snapshot_type() == "INTERVAL"), f"{name}: the start was not saved")
                    time.sleep(1.0)
                    alive(name)
                    kuvos = starts("Kuvo")
                    device.control({"cmd": "reset"})
                    checks.expect(wait_for(lambda: starts("Kuvo") > kuvos, 60), f"{name}: the timer did not come back")
                    checks.expect(timer.wait_lights(RED, 30), f"{name}: lights after the reset {timer.lights()}")
                    alive(name)
                    cli.close()
                    cli = device.session()
                    time.sleep(1.0)
                    menus = starts("AppsMenu")
                    ok, spent = timed(lambda: timer.switch("apps"), lambda: starts("AppsMenu") > menus, limit)
                    checks.expect(ok, f"{name}: the switch away from the running timer took {spent:.1f} s")
                    checks.expect(wait_for(lambda: timer.snapshot_type() == "NOT_STARTED"), f"{name}: the timer ran on")
                    kuvos = starts("Kuvo")
                    timer.switch("kuvo")
                    checks.expect(wait_for(lambda: starts("Kuvo") > kuvos, 30), f"{name}: no timer after the switch")

                    refused = timer.count(r"\[LottieSrv\] Refused /ext/")
                    checks.expect((refused == 0) == plays, f"{name}: refusals {refused}")
                    checks.expect(crashes() == 0, f"{name}: the firmware crashed")
                    checks.expect(not canary.touched(), f"{name}: the canary beside the board folder was opened")

                # A broken animation file: one line, the player stopped, keys still answered.
                with open(device.card("ext/broken.anim"), "wb") as f:
                    f.write(broken_anim())
                errors = timer.count(r"\[AnimFile\] Load error")
                players = starts("AnimationPlayer")
                cli.run("loader open animation_player back:/ext/broken.anim")
                checks.expect(wait_for(lambda: starts("AnimationPlayer") > players, 30), "no animation player")
                checks.expect(wait_for(lambda: timer.count(r"\[AnimFile\] Load error") > errors, 10), "no load error")
                time.sleep(2.0)
                seen = timer.count(r"\[AnimFile\] Load error") - errors
                checks.expect(seen == 1, f"{seen} load errors for one broken file")
                stopped = timer.count(r"Application stopped")
                timer.click("back")
                checks.expect(wait_for(lambda: timer.count(r"Application stopped") > stopped, 10),
                              "the animation player did not answer Back")
                cli.close()
        except (Crashed, OSError, ValueError, KeyError, TimeoutError, ConnectionError) as error:
            checks.expect(False, f"{type(error).__name__}: {error}")
        checks.expect(crashes() == 0, "the firmware crashed")
    canary.close()
    if SPENT:
        print(f"{len(SPENT)} stops and switch moves, the slowest {max(SPENT):.2f} s "
              f"(promised {PROMISED_S:.0f} s, checked against {limit:.0f} s)")
    return checks.report("Card files on the board", device)


if __name__ == "__main__":
    sys.exit(main())
