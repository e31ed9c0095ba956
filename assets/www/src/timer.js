// The interval timer as the page sees it: where the last snapshot stands now, and the snapshots
// that start, pause, resume and skip it. The device derives every phase change that time makes
// from the last snapshot and its timestamp, and so does the page.

const NOT_STARTED = 'NOT_STARTED';

function intervalLength(settings, index) {
  return index % 2 === 0 ? settings.interval_work_ms : settings.interval_rest_ms;
}

function lastIndex(settings) {
  return 2 * settings.interval_work_cycles_count - 2;
}

/**
 * The timer at `nowMs` (device time) from a snapshot in its JSON form: { type, paused, index,
 * cycles, phase ('work', 'rest' or null), leftMs, totalMs }; type NOT_STARTED when idle.
 */
export function timerNow(snapshot, nowMs) {
  const s = snapshot && snapshot.snapshot;
  if (!s || s.type === NOT_STARTED || !s.type) return { type: NOT_STARTED, paused: false, phase: null };
  let elapsed = Math.max(0, nowMs - (snapshot.snapshot_timestamp_ms || 0));
  if (s.type === 'INFINITE') return { type: s.type, paused: s.is_paused, phase: 'work', elapsedMs: s.is_paused ? 0 : elapsed };
  if (s.type === 'SIMPLE') {
    const left = s.is_paused ? s.time_left_ms : s.time_left_ms - elapsed;
    if (left < 0) return { type: NOT_STARTED, paused: false, phase: null };
    return { type: s.type, paused: s.is_paused, phase: 'work', leftMs: left, totalMs: s.time_left_ms };
  }
  const settings = s.interval_settings;
  let index = s.current_interval;
  let left = s.current_interval_time_left_ms;
  let total = s.current_interval_time_total_ms;
  let paused = s.is_paused;
  // A phase ends once its remaining time has run out; the next starts by itself only with
  // autostart, else it waits paused at its full length.
  while (!paused && elapsed > left) {
    elapsed -= left;
    if (index >= lastIndex(settings)) return { type: NOT_STARTED, paused: false, phase: null };
    index += 1;
    total = left = intervalLength(settings, index);
    if (!settings.is_autostart_enabled) paused = true;
  }
  if (!paused) left -= elapsed;
  return {
    type: s.type, paused, index, cycles: settings.interval_work_cycles_count,
    phase: index % 2 === 0 ? 'work' : 'rest', leftMs: left, totalMs: total,
  };
}

function stamp(snapshot, nowMs) {
  // The device ignores a snapshot that is not newer than the last one it knows.
  const last = snapshot ? snapshot.snapshot_timestamp_ms || 0 : 0;
  return Math.max(Math.round(nowMs), last + 1);
}

function notStarted(snapshot, nowMs, appSettings) {
  const body = { type: NOT_STARTED };
  if (appSettings) body.kuvo_bar_settings = appSettings;
  return { snapshot: body, snapshot_timestamp_ms: stamp(snapshot, nowMs) };
}

/** A running first phase of a profile (its HTTP form). */
export function startSnapshot(profile, last, nowMs) {
  const settings = profile.timer_settings;
  const common = { type: settings.type, card_id: profile.id, is_paused: false };
  const s = { ...common };
  if (settings.type === 'SIMPLE') s.time_left_ms = settings.total_time_ms;
  if (settings.type === 'INTERVAL') {
    s.current_interval = 0;
    s.current_interval_time_total_ms = settings.interval_work_ms;
    s.current_interval_time_left_ms = settings.interval_work_ms;
    s.interval_settings = settings;
  }
  if (profile.kuvo_bar_settings) s.kuvo_bar_settings = profile.kuvo_bar_settings;
  return { snapshot: s, snapshot_timestamp_ms: stamp(last, nowMs) };
}

function frozen(last, nowMs, paused) {
  const now = timerNow(last, nowMs);
  if (now.type === NOT_STARTED) return null;
  const s = { ...last.snapshot, is_paused: paused };
  if (now.type === 'SIMPLE') s.time_left_ms = Math.max(0, Math.round(now.leftMs));
  if (now.type === 'INTERVAL') {
    s.current_interval = now.index;
    s.current_interval_time_total_ms = now.totalMs;
    s.current_interval_time_left_ms = Math.max(0, Math.round(now.leftMs));
  }
  return { snapshot: s, snapshot_timestamp_ms: stamp(last, nowMs) };
}

/** The running timer stopped where it stands; null when nothing runs. */
export function pauseSnapshot(last, nowMs) {
  return frozen(last, nowMs, true);
}

/** A paused timer going on from where it stands; null when nothing runs. */
export function resumeSnapshot(last, nowMs) {
  return frozen(last, nowMs, false);
}

/**
 * The next phase, running from its start; after the last phase (or in a timer without phases) the
 * timer stops. Null when nothing runs.
 */
export function skipSnapshot(last, nowMs) {
  const now = timerNow(last, nowMs);
  if (now.type === NOT_STARTED) return null;
  const s = last.snapshot;
  if (now.type !== 'INTERVAL' || now.index >= lastIndex(s.interval_settings)) {
    return notStarted(last, nowMs, s.kuvo_bar_settings);
  }
  const index = now.index + 1;
  const length = intervalLength(s.interval_settings, index);
  return {
    snapshot: {
      ...s, is_paused: false, current_interval: index,
      current_interval_time_total_ms: length, current_interval_time_left_ms: length,
    },
    snapshot_timestamp_ms: stamp(last, nowMs),
  };
}

/** "mm:ss", or "h:mm:ss" from an hour on. */
export function clockText(ms) {
  const total = Math.max(0, Math.ceil(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const sec = total % 60;
  const two = (n) => String(n).padStart(2, '0');
  return h ? `${h}:${two(m)}:${two(sec)}` : `${two(m)}:${two(sec)}`;
}
