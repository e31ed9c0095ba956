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

/** The timer stopped: a NOT_STARTED snapshot; null when nothing runs. */
export function stopSnapshot(last, nowMs) {
  if (timerNow(last, nowMs).type === NOT_STARTED) return null;
  return notStarted(last, nowMs, last.snapshot.kuvo_bar_settings);
}

const MIN_LEFT_S = 300;
const MAX_LEFT_S = 86400;
const MAX_INTERVAL_LEFT_MS = 28800000;

/**
 * The running timer with `minutes` more (or fewer) minutes left, the way the device's own keys
 * change it: the time left moves to the next multiple of the step (or down to the multiple at or
 * below it), stays within 5 minutes and 24 hours, and never drops when less than 5 minutes are
 * left. A timer without an end becomes a 5-minute one on plus. Null when nothing would change.
 */
export function addTimeSnapshot(last, nowMs, minutes) {
  const now = timerNow(last, nowMs);
  if (now.type === NOT_STARTED || now.paused || minutes === 0) return null;
  const s = last.snapshot;
  if (now.type === 'INFINITE') {
    if (minutes < 0) return null;
    return {
      snapshot: { ...s, type: 'SIMPLE', is_paused: false, time_left_ms: MIN_LEFT_S * 1000 },
      snapshot_timestamp_ms: stamp(last, nowMs),
    };
  }
  const step = 60 * minutes;
  const left = Math.floor(now.leftMs / 1000);
  if (step < 0 && left < MIN_LEFT_S) return null;
  const rest = left % step;
  let next = rest === 0 ? left + step : step > 0 ? left + step - rest : left - rest;
  next = Math.min(MAX_LEFT_S, Math.max(MIN_LEFT_S, next));
  if (now.type === 'SIMPLE') {
    return { snapshot: { ...s, is_paused: false, time_left_ms: next * 1000 }, snapshot_timestamp_ms: stamp(last, nowMs) };
  }
  // A phase keeps what it has run: its length grows or shrinks with the time left, and the device
  // takes no phase with more than 8 hours left.
  const leftMs = Math.min(MAX_INTERVAL_LEFT_MS, next * 1000);
  const ranMs = Math.max(0, Math.round(now.totalMs - now.leftMs));
  return {
    snapshot: {
      ...s, is_paused: false, current_interval: now.index,
      current_interval_time_total_ms: ranMs + leftMs, current_interval_time_left_ms: leftMs,
    },
    snapshot_timestamp_ms: stamp(last, nowMs),
  };
}

/** Which controls the timer's state allows: { start, pause, resume, skip, plus, minus, stop }. */
export function timerControls(now) {
  const running = now.type !== NOT_STARTED;
  const counting = running && !now.paused;
  const timed = now.type === 'SIMPLE' || now.type === 'INTERVAL';
  return {
    start: !running,
    pause: counting,
    resume: running && now.paused,
    skip: running,
    plus: counting,
    minus: counting && timed && now.leftMs >= MIN_LEFT_S * 1000,
    stop: running,
  };
}

/**
 * Whether a drawing would end the running timer: the device gives the screen to a drawing unless
 * the timer counts a work phase (and then only to a priority of 90 or more), and leaving the timer
 * ends it.
 */
export function drawingEndsTimer(now, priority) {
  if (now.type === NOT_STARTED) return false;
  const guarded = now.phase === 'work' && !now.paused;
  return !guarded || Number(priority) >= 90;
}

// The device's limits of a profile.
export const LIMITS = {
  workMin: 5, workMax: 480, restMin: 5, restMax: 480, cyclesMin: 2, cyclesMax: 35, simpleMaxMin: 1440, titleMax: 128,
};

/**
 * Problems of a profile form { type, work, rest, cycles, total, title } (minutes), by field; the
 * device drops a profile that breaks its limits without a word, so the page says it first.
 */
export function profileProblems(form) {
  const problems = {};
  const whole = (value, low, high) => Number.isInteger(value) && value >= low && value <= high;
  if (form.type === 'INTERVAL') {
    if (!whole(form.work, LIMITS.workMin, LIMITS.workMax)) problems.work = `Work: ${LIMITS.workMin} to ${LIMITS.workMax} minutes`;
    if (!whole(form.rest, LIMITS.restMin, LIMITS.restMax)) problems.rest = `Rest: ${LIMITS.restMin} to ${LIMITS.restMax} minutes`;
    if (!whole(form.cycles, LIMITS.cyclesMin, LIMITS.cyclesMax)) problems.cycles = `Cycles: ${LIMITS.cyclesMin} to ${LIMITS.cyclesMax}`;
  } else if (form.type === 'SIMPLE') {
    if (!whole(form.total, 1, LIMITS.simpleMaxMin)) problems.total = `Length: 1 to ${LIMITS.simpleMaxMin} minutes (24 hours)`;
  }
  if ((form.title ?? '').length > LIMITS.titleMax) problems.title = `Title: at most ${LIMITS.titleMax} characters`;
  return problems;
}

/** The profile form of a stored profile. */
export function profileForm(profile) {
  const t = profile?.timer_settings ?? {};
  const minutes = (ms, fallback) => (ms ? Math.round(ms / 60000) : fallback);
  return {
    type: t.type || 'INTERVAL',
    work: minutes(t.interval_work_ms, 20),
    rest: minutes(t.interval_rest_ms, 5),
    cycles: t.interval_work_cycles_count ?? 3,
    autostart: Boolean(t.is_autostart_enabled),
    total: minutes(t.total_time_ms, 25),
    title: profile?.title ?? '',
  };
}

/** The profile to send: the stored one with the form's values and a newer stamp than it had. */
export function editedProfile(profile, form, nowMs) {
  let timer = { type: form.type };
  if (form.type === 'SIMPLE') timer = { type: 'SIMPLE', total_time_ms: form.total * 60000 };
  if (form.type === 'INTERVAL') {
    timer = {
      type: 'INTERVAL', interval_work_ms: form.work * 60000, interval_rest_ms: form.rest * 60000,
      interval_work_cycles_count: form.cycles, is_autostart_enabled: Boolean(form.autostart),
    };
  }
  return {
    ...profile,
    title: form.title,
    timer_settings: timer,
    profile_timestamp_ms: Math.max(Math.round(nowMs), (profile.profile_timestamp_ms || 0) + 1),
  };
}
