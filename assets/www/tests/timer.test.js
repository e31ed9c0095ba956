import { test } from 'node:test';
import assert from 'node:assert/strict';
import { clockText, pauseSnapshot, resumeSnapshot, skipSnapshot, startSnapshot, timerNow } from '../src/timer.js';

const CARD = '5f0c2a44-1b7e-4c1e-9d55-0a6b9e2f7c31';
const MIN = 60000;
const interval = (autostart) => ({
  type: 'INTERVAL', interval_work_ms: 25 * MIN, interval_rest_ms: 5 * MIN,
  interval_work_cycles_count: 2, is_autostart_enabled: autostart,
});
const profile = (settings) => ({
  sort_order: 0, title: 'Desk', id: CARD, timer_settings: settings,
  kuvo_bar_settings: { theme: 'kuvo', show_work_phase_only: false, trigger_smart_home: true },
  profile_timestamp_ms: 1,
});
const T0 = 1_800_000_000_000;

test('a started interval timer runs its phases as the device counts them', () => {
  const started = startSnapshot(profile(interval(true)), null, T0);
  assert.equal(started.snapshot_timestamp_ms, T0);
  const cases = [
    // [ms after the start, phase, index, left, paused, type]
    [0, 'work', 0, 25 * MIN, false],
    [10 * MIN, 'work', 0, 15 * MIN, false],
    [26 * MIN, 'rest', 1, 4 * MIN, false],
    [31 * MIN, 'work', 2, 24 * MIN, false],
  ];
  for (const [after, phase, index, left, paused] of cases) {
    const now = timerNow(started, T0 + after);
    assert.deepEqual([now.phase, now.index, now.leftMs, now.paused], [phase, index, left, paused], `after ${after} ms`);
  }
  // Two cycles have three phases: no rest after the last work.
  assert.equal(timerNow(started, T0 + 56 * MIN).type, 'NOT_STARTED');
});

test('without autostart the next phase waits, paused at its full length', () => {
  const started = startSnapshot(profile(interval(false)), null, T0);
  const now = timerNow(started, T0 + 40 * MIN);
  assert.deepEqual([now.phase, now.leftMs, now.paused], ['rest', 5 * MIN, true]);
});

test('pause keeps the time left, resume goes on from it, skip starts the next phase', () => {
  const started = startSnapshot(profile(interval(true)), null, T0);
  const paused = pauseSnapshot(started, T0 + 10 * MIN);
  assert.equal(paused.snapshot.is_paused, true);
  assert.equal(paused.snapshot.current_interval_time_left_ms, 15 * MIN);
  assert.equal(timerNow(paused, T0 + 60 * MIN).leftMs, 15 * MIN);
  const resumed = resumeSnapshot(paused, T0 + 60 * MIN);
  assert.equal(timerNow(resumed, T0 + 61 * MIN).leftMs, 14 * MIN);
  const skipped = skipSnapshot(resumed, T0 + 61 * MIN);
  assert.deepEqual([skipped.snapshot.current_interval, skipped.snapshot.current_interval_time_left_ms], [1, 5 * MIN]);
  const last = skipSnapshot(skipped, T0 + 62 * MIN);
  assert.equal(last.snapshot.current_interval, 2);
  assert.equal(skipSnapshot(last, T0 + 63 * MIN).snapshot.type, 'NOT_STARTED');
});

test('every new snapshot is newer than the one it follows, even with a clock behind the device', () => {
  const started = startSnapshot(profile(interval(true)), null, T0);
  for (const make of [pauseSnapshot, resumeSnapshot, skipSnapshot]) {
    assert.equal(make(started, T0 - 5000).snapshot_timestamp_ms, T0 + 1, make.name);
  }
});

test('simple and endless timers', () => {
  const simple = startSnapshot(profile({ type: 'SIMPLE', total_time_ms: 10 * MIN }), null, T0);
  assert.equal(timerNow(simple, T0 + 4 * MIN).leftMs, 6 * MIN);
  assert.equal(timerNow(simple, T0 + 11 * MIN).type, 'NOT_STARTED');
  assert.equal(skipSnapshot(simple, T0 + MIN).snapshot.type, 'NOT_STARTED');
  const endless = startSnapshot(profile({ type: 'INFINITE' }), null, T0);
  assert.deepEqual(Object.keys(endless.snapshot).sort(), ['card_id', 'is_paused', 'kuvo_bar_settings', 'type']);
  assert.equal(pauseSnapshot({ snapshot: { type: 'NOT_STARTED' }, snapshot_timestamp_ms: 5 }, T0), null);
});

test('clock texts', () => {
  for (const [ms, text] of [[0, '00:00'], [999, '00:01'], [61000, '01:01'], [3600000, '1:00:00']]) {
    assert.equal(clockText(ms), text);
  }
});
