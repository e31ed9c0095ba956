#!/usr/bin/env python3
""""Sound" on a running device, opened with "loader open" over the TCP command line and worked with
the co-processor model's keys: an empty "/ext/sound/OK" offers "No data" and Ok plays nothing;
Back plays the selected BACK sound (a folder named like a sound and a file that is not one are
passed over) and does not leave; Start plays START's; a long Back leaves after its press played.
The amplifier's capture says what was played.

Usage: sound_on_board.py <korvane-board> <korvane>
"""
import os
import shutil
import struct
import sys
import time
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from app_board import AppBoard, Checks, wait_for  # noqa: E402

BACK_SAMPLES = 8820  # 0.2 s
START_SAMPLES = 22050  # 0.5 s
SILENCE = 64  # what a sample of the test sounds (4096 and 8192 before the volume) stays above


def sounding(capture, start):
    """The frames of the amplifier's capture from `start` on that carry sound. The stream around
    a sound is silence, and how much of it there is depends on the machine's load (a late stop, an
    underrun), so the frames received alone do not tell a sound's length."""
    try:
        with wave.open(capture, "rb") as f:
            f.setpos(min(start, f.getnframes()))
            data = f.readframes(f.getnframes())
    except (OSError, EOFError, wave.Error):
        return 0
    samples = struct.unpack(f"<{len(data) // 2}h", data[:len(data) // 2 * 2])
    return sum(1 for sample in samples if abs(sample) > SILENCE)


def played(app, action):
    """The frames of sound the amplifier received for `action`."""
    before = app.control(cmd="amplifier")
    action()
    time.sleep(1.5)
    after = app.control(cmd="amplifier")
    # Switched on meanwhile, the amplifier begins a new capture.
    start = before["frames"] if before["on"] and after["frames"] >= before["frames"] else 0
    return sounding(after["capture"], start)


def main():
    board, firmware = sys.argv[1:3]
    checks = Checks()
    with AppBoard(board, firmware) as app:
        card = app.device.card
        # The card comes with sounds of its own: these folders hold only what is written here.
        shutil.rmtree(card("ext/sound"), ignore_errors=True)
        for folder in ("START", "BACK", "OK", "BACK/folder.snd"):
            os.makedirs(card(f"ext/sound/{folder}"), exist_ok=True)
        with open(card("ext/sound/BACK/click.snd"), "wb") as f:
            f.write(b"\x00\x10" * BACK_SAMPLES)
        with open(card("ext/sound/BACK/readme.txt"), "wb") as f:
            f.write(b"\x00\x10" * START_SAMPLES)
        with open(card("ext/sound/START/go.snd"), "wb") as f:
            f.write(b"\x00\x20" * START_SAMPLES)

        checks.expect(app.open("sound", "Sound"), "the loader did not start Sound")
        stopped = app.stopped_count()
        silent = played(app, lambda: app.click("ok"))
        checks.expect(silent == 0, f"Ok with an empty folder played {silent} frames")
        back = played(app, lambda: app.click("back"))
        start = played(app, lambda: app.click("start"))
        # The START sound lasts 2.5 times the BACK one.
        checks.expect(0 < 2 * back < start, f"Back played {back} frames and Start {start}: not their own sounds")
        checks.expect("Call audio_enable()" not in app.log_text(), "a key stopped the system")
        checks.expect(app.stopped_count() == stopped, "a short Back ended the application")

        again = played(app, lambda: app.click("back", hold_ms=700))
        checks.expect(again * 2 < start and again * 3 > back * 2, f"the long Back's press played {again} frames")
        checks.expect(wait_for(lambda: app.stopped_count() > stopped), "a long Back did not end the application")
        checks.expect(app.control(cmd="status")["firmware"]["running"], "the firmware stopped")
    return checks.report("Sound on the board", app.device)


if __name__ == "__main__":
    sys.exit(main())
