"""The timer application's sounds as a running device plays them, in the order and at the times
they were asked for.

With the sounds on the card they are heard at the amplifier: each sound is a run of frames,
known by its length. Without them the audio
service logs that it could not open each file it was asked to play, with the firmware's stamp.
"""
import os
import re
import threading
import time

from kuvo_board import SOUNDS, wait_for

TICK, FINISH, COMPLETED = "countdown_tick", "countdown_finish", "session_completed"
GAP_MS = (600, 1600)  # one second apart, give or take a loaded machine


class Sounds:
    def __init__(self, timer):
        self.timer = timer
        self.from_capture = os.path.exists(timer.device.card(os.path.join(SOUNDS, TICK + ".snd")))
        self.heard = []  # [(first frame's arrival in ms, frames)] of each sound the amplifier took
        if self.from_capture:
            self.lengths = {name: os.path.getsize(timer.device.card(os.path.join(SOUNDS, name + ".snd"))) // 2
                            for name in (TICK, FINISH, COMPLETED)}
            self.stop = threading.Event()
            self.poller = threading.Thread(target=self._listen, daemon=True)
            self.poller.start()

    def close(self):
        if self.from_capture:
            self.stop.set()
            self.poller.join()

    def _listen(self):
        """Follows the amplifier's frame count: the capture holds the sounds back to back, so when
        each one began is known only from when its frames arrived."""
        last = None
        while not self.stop.is_set():
            try:
                frames = self.timer.device.control({"cmd": "amplifier"})["frames"]
            except (OSError, ValueError, KeyError):
                frames = last
            now = time.monotonic() * 1000
            if last is not None and frames is not None and frames != last:
                added = frames - last if frames > last else frames
                # A sound's blocks may straddle two readings: they belong to the sound begun last.
                if self.heard and now - self.heard[-1][2] < 300:
                    begun, total, _ = self.heard[-1]
                    self.heard[-1] = (begun, total + added, now)
                else:
                    self.heard.append((now, added, now))
            last = frames
            time.sleep(0.03)

    def _name(self, frames):
        """The sound whose file has about that length (the blocks round it up); None for others
        (the system's own sounds)."""
        for name, length in self.lengths.items():
            if 0.7 * length <= frames <= 1.5 * length:
                return name
        return COMPLETED if frames > self.lengths[COMPLETED] else None

    def played(self):
        """[(name, ms)] of every sound asked for so far."""
        if self.from_capture:
            named = [(self._name(frames), int(begun)) for begun, frames, _ in list(self.heard)]
            return [(name, ms) for name, ms in named if name is not None]
        pattern = r"Failed to open file: /ext/apps_assets/kuvo/sounds/(\w+)\.snd"
        return [(m.group(2), int(m.group(1))) for m in re.finditer(r"^(\d+) .*" + pattern, self.timer.log(), re.M)]
    def countdowns(self):
        return [(name, ms) for name, ms in self.played() if name in (TICK, FINISH)]

    def phase_end_problems(self, number, timeout=10):
        """What is wrong with the sounds of the `number`th phase end (none: an empty list)."""
        wait_for(lambda: len(self.countdowns()) >= 4 * number, timeout)
        played = self.countdowns()
        group = played[4 * (number - 1):4 * number]
        problems = []
        if [name for name, _ in group] != [TICK, TICK, TICK, FINISH]:
            problems.append(f"not three ticks and the finish sound: {played}"
                            + (f" (frames heard: {[frames for _, frames, _ in self.heard]})" if self.from_capture else ""))
        else:
            gaps = [b - a for (_, a), (_, b) in zip(group, group[1:])]
            if not all(GAP_MS[0] <= gap <= GAP_MS[1] for gap in gaps):
                problems.append(f"not a second apart: {gaps} ms")
        if len(played) > 4 * number:
            problems.append(f"more than one countdown per phase end: {played}")
        return problems

    def completed_count(self):
        return sum(1 for name, _ in self.played() if name == COMPLETED)

    def completed(self, count, timeout=10):
        return wait_for(lambda: self.completed_count() >= count, timeout)

    def quiet_for(self, seconds):
        """True when no countdown sound is asked for during the next `seconds`."""
        before = len(self.countdowns())
        time.sleep(seconds)
        return len(self.countdowns()) == before
