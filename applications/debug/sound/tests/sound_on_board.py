#!/usr/bin/env python3
""""Sound" on a running device, opened with "loader open" over the TCP command line and worked with
the co-processor model's keys: an empty "/ext/sound/OK" offers "No data" and Ok plays nothing;
Back plays the selected BACK sound (a folder named like a sound and a file that is not one are
passed over) and does not leave; Start plays START's; a long Back leaves after its press played.
The amplifier's frame count says what was played.

Usage: sound_on_board.py <korvane-board> <korvane>
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from app_board import AppBoard, Checks, wait_for  # noqa: E402

BACK_FRAMES = 8820  # 0.2 s
START_FRAMES = 22050  # 0.5 s


def frames(app):
    return app.control(cmd="amplifier")["frames"]


def played(app, action, at_least, below=None):
    """Frames the amplifier received for `action`, once they stop coming."""
    before = frames(app)
    action()
    wait_for(lambda: frames(app) - before >= at_least, 5)
    time.sleep(0.5)
    delta = frames(app) - before
    return delta >= at_least and (below is None or delta < below), delta


def main():
    board, firmware = sys.argv[1:3]
    checks = Checks()
    with AppBoard(board, firmware) as app:
        card = app.device.card
        for folder in ("START", "BACK", "OK", "BACK/folder.snd"):
            os.makedirs(card(f"ext/sound/{folder}"), exist_ok=True)
        with open(card("ext/sound/BACK/click.snd"), "wb") as f:
            f.write(b"\x00\x10" * BACK_FRAMES)
        with open(card("ext/sound/BACK/readme.txt"), "wb") as f:
            f.write(b"\x00\x10" * START_FRAMES * 2)
        with open(card("ext/sound/START/go.snd"), "wb") as f:
            f.write(b"\x00\x20" * START_FRAMES)

        checks.expect(app.open("sound", "Sound"), "the loader did not start Sound")
        stopped = app.stopped_count()
        ok, delta = played(app, lambda: app.click("ok"), 1)
        checks.expect(not ok, f"Ok with an empty folder played {delta} frames")
        ok, delta = played(app, lambda: app.click("back"), BACK_FRAMES, START_FRAMES)
        checks.expect(ok, f"Back played {delta} frames, not the BACK sound's {BACK_FRAMES}")
        ok, delta = played(app, lambda: app.click("start"), START_FRAMES)
        checks.expect(ok, f"Start played {delta} frames, not the START sound's {START_FRAMES}")
        checks.expect("Call audio_enable()" not in app.log_text(), "a key stopped the system")
        checks.expect(app.stopped_count() == stopped, "a short Back ended the application")

        ok, delta = played(app, lambda: app.click("back", hold_ms=700), BACK_FRAMES)
        checks.expect(ok, f"the long Back's press played {delta} frames")
        checks.expect(wait_for(lambda: app.stopped_count() > stopped), "a long Back did not end the application")
        checks.expect(app.control(cmd="status")["firmware"]["running"], "the firmware stopped")
    return checks.report("Sound on the board", app.device)


if __name__ == "__main__":
    sys.exit(main())
