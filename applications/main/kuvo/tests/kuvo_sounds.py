"""The timer application's sounds as a running device plays them: which file was heard, in order,
and about when.

The amplifier's capture holds what it received back to back, with no silence between sounds, so
each sound is found there by its own samples (the audio service fades in over the first samples
only, and at full volume the rest arrive unchanged). When each one was heard comes from following
the amplifier's frame count: a poll's stamp says which frames had arrived by then.
"""
import os
import struct
import threading
import time

from kuvo_board import SOUNDS, wait_for

TICK, FINISH, COMPLETED = "countdown_tick", "countdown_finish", "session_completed"
GAP_MS = (600, 1600)  # one second apart, give or take a loaded machine
WAV_HEADER = 44
FADE_IN = 64  # samples the audio service scales on its way in (44), rounded up
KEY = 64  # samples that name a sound
# After falling behind, the audio service replays at most one buffer of the sound it plays: a sound
# found again that soon is the same hearing.
REPLAY_FRAMES = 4096
POLL_S = 0.02


def _key_of(name, samples, others):
    """Where in the file its first run of `KEY` samples lies that only this file holds (silence
    would match anything)."""
    for offset in range(FADE_IN, len(samples) - KEY, KEY // 2):
        window = samples[offset:offset + KEY]
        if max(abs(x) for x in window) < 200:
            continue
        key = struct.pack(f"<{KEY}h", *window)
        if all(_find(other, key) == [] for other in others) and len(_find(samples_bytes(samples), key)) == 1:
            return offset, key
    raise ValueError(f"{name} has no samples of its own to be recognised by")


def samples_bytes(samples):
    return struct.pack(f"<{len(samples)}h", *samples)


def _find(data, key):
    """Sample positions (not byte offsets) where `key` lies in `data`."""
    found, at = [], data.find(key)
    while at >= 0:
        if at % 2 == 0:
            found.append(at // 2)
        at = data.find(key, at + 1)
    return found


class Sounds:
    def __init__(self, timer):
        self.timer = timer
        self.keys = None  # the card receives the sounds while the device boots
        self.timeline = []  # [(ms, frames)] whenever the count moved
        self.restarts = 0  # times the amplifier was switched on again: the capture starts anew
        self.capture = None
        self.stop = threading.Event()
        self.poller = threading.Thread(target=self._follow, daemon=True)
        self.poller.start()

    def _load_keys(self):
        files = {}
        for name in (TICK, FINISH, COMPLETED):
            with open(self.timer.device.card(os.path.join(SOUNDS, name + ".snd")), "rb") as f:
                data = f.read()
            files[name] = (data, struct.unpack(f"<{len(data) // 2}h", data[:len(data) // 2 * 2]))
        self.keys = {name: _key_of(name, samples, [data for other, (data, _) in files.items() if other != name])
                     for name, (_, samples) in files.items()}

    def close(self):
        self.stop.set()
        self.poller.join()

    def _follow(self):
        last = None
        while not self.stop.is_set():
            try:
                reply = self.timer.device.control({"cmd": "amplifier"})
                frames, self.capture = reply["frames"], reply["capture"]
            except (OSError, ValueError, KeyError):
                frames = last
            if frames is not None and frames != last:
                if last is not None and frames < last:
                    self.restarts += 1
                    self.timeline = []
                self.timeline.append((time.monotonic() * 1000, frames))
            last = frames
            time.sleep(POLL_S)

    def _heard_at(self, position, timeline):
        """When the frame at `position` had arrived, to within a poll."""
        for ms, frames in timeline:
            if frames > position:
                return int(ms)
        return None

    def played(self):
        """[(name, ms)] of every sound heard so far, in order; ms None when its frames arrived
        after the last poll."""
        if self.keys is None:
            self._load_keys()
        timeline = list(self.timeline)
        try:
            with open(self.capture, "rb") as f:
                pcm = f.read()[WAV_HEADER:]
        except (OSError, TypeError):
            return []
        heard = []
        for name, (offset, key) in self.keys.items():
            last = None
            for at in _find(pcm, key):
                if last is None or at - last > REPLAY_FRAMES:
                    heard.append((at - offset, name))
                last = at
        return [(name, self._heard_at(start, timeline)) for start, name in sorted(heard)]

    def countdowns(self):
        return [(name, ms) for name, ms in self.played() if name in (TICK, FINISH)]

    def _countdown_groups(self):
        """The countdowns heard, each ended by the finish sound, and what followed the last one."""
        groups, current = [], []
        for name, ms in self.countdowns():
            current.append((name, ms))
            if name == FINISH:
                groups.append(current)
                current = []
        return groups, current

    def phase_end_problems(self, number, timeout=10):
        """What is wrong with the sounds of the `number`th phase end (none: an empty list).

        Three ticks and the finish sound a second apart. On a loaded host the application may be
        handed two of the timer's seconds at once and play one tick for both: a countdown with a
        tick missing still passes when its sounds keep to the whole seconds before the finish."""
        def ready():
            groups, _ = self._countdown_groups()
            return len(groups) >= number and None not in [ms for _, ms in groups[number - 1]]
        wait_for(ready, timeout)
        groups, rest = self._countdown_groups()
        if len(groups) < number:
            return [f"no countdown ended by the finish sound: {self.countdowns()} (amplifier restarts: {self.restarts})"]
        group = groups[number - 1]
        names = [name for name, _ in group]
        problems = []
        if names[:-1] not in ([TICK] * 3, [TICK] * 2):
            problems.append(f"not three ticks and the finish sound: {group} (amplifier restarts: {self.restarts})")
        elif None in [ms for _, ms in group]:
            problems.append(f"no time for the sounds heard: {group}")
        else:
            finish = group[-1][1]
            before = [round((finish - ms) / 1000) for _, ms in group[:-1]]
            off = [finish - ms - 1000 * s for (_, ms), s in zip(group[:-1], before)]
            if not set(before) <= {1, 2, 3} or len(set(before)) != len(before) or \
                    not all(GAP_MS[0] - 1000 <= o <= GAP_MS[1] - 1000 for o in off):
                problems.append(f"not a second apart: ticks {[finish - ms for _, ms in group[:-1]]} ms before the finish")
        if len(groups) > number or rest:
            problems.append(f"more than one countdown per phase end: {self.countdowns()}")
        return problems

    def completed_count(self):
        return sum(1 for name, _ in self.played() if name == COMPLETED)

    def completed(self, count, timeout=10):
        return wait_for(lambda: self.completed_count() >= count, timeout)

    def quiet_for(self, seconds):
        """True when no countdown sound is heard during the next `seconds`."""
        before = len(self.countdowns())
        time.sleep(seconds)
        return len(self.countdowns()) == before
