import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  addTimeSnapshot, drawingEndsTimer, editedProfile, pauseSnapshot, profileForm, profileProblems, startSnapshot,
  stopSnapshot, timerControls, timerNow,
} from '../src/timer.js';

const CARD = '5f0c2a44-1b7e-4c1e-9d55-0a6b9e2f7c31';
const MIN = 60000;
const T0 = 1_800_000_000_000;
const APP = { theme: 'kuvo', show_work_phase_only: false, trigger_smart_home: true };
const profile = (settings) => ({
  sort_order: 0, title: 'Desk', id: CARD, timer_settings: settings, kuvo_bar_settings: APP, profile_timestamp_ms: 7,
});
const interval = {
  type: 'INTERVAL', interval_work_ms: 20 * MIN, interval_rest_ms: 5 * MIN, interval_work_cycles_count: 3, is_autostart_enabled: true,
};
const simple = (leftMs) => ({ snapshot: { type: 'SIMPLE', card_id: CARD, is_paused: false, time_left_ms: leftMs, kuvo_bar_settings: APP },
  snapshot_timestamp_ms: T0 });

test('plus and minus five minutes move the time left as the device keys do', () => {
  const cases = [
    // [time left, minutes, time left after (null: nothing changes)]
    [7.5 * MIN, 5, 10 * MIN],
    [7.5 * MIN, -5, 5 * MIN],
    [10 * MIN, 5, 15 * MIN],
    [10 * MIN, -5, 5 * MIN],
    [4 * MIN, -5, null],
    [86300 * 1000, 5, 86400 * 1000],
    [5 * MIN, -5, 5 * MIN],
  ];
  for (const [left, minutes, after] of cases) {
    const next = addTimeSnapshot(simple(left), T0, minutes);
    assert.equal(next ? next.snapshot.time_left_ms : null, after, `${left / 1000} s ${minutes > 0 ? '+' : ''}${minutes}`);
    if (next) assert.ok(next.snapshot_timestamp_ms > T0, 'a newer stamp, or the device ignores it');
  }
});

test('added time in a phase keeps what the phase has run, and a timer without end becomes five minutes long', () => {
  const started = startSnapshot(profile(interval), null, T0);
  // 2.5 minutes into the first work phase: 17.5 left becomes 20, the phase 22.5 long.
  const plus = addTimeSnapshot(started, T0 + 2.5 * MIN, 5).snapshot;
  assert.deepEqual([plus.current_interval, plus.current_interval_time_left_ms, plus.current_interval_time_total_ms],
    [0, 20 * MIN, 22.5 * MIN]);
  // In the rest phase (index 1), 3 of 5 minutes left: minus changes nothing.
  assert.equal(addTimeSnapshot(started, T0 + 22 * MIN, -5), null);
  const endless = { snapshot: { type: 'INFINITE', card_id: CARD, is_paused: false, kuvo_bar_settings: APP }, snapshot_timestamp_ms: T0 };
  assert.deepEqual(addTimeSnapshot(endless, T0 + MIN, 5).snapshot,
    { type: 'SIMPLE', card_id: CARD, is_paused: false, time_left_ms: 5 * MIN, kuvo_bar_settings: APP });
  assert.equal(addTimeSnapshot(endless, T0 + MIN, -5), null);
  assert.equal(addTimeSnapshot(pauseSnapshot(started, T0 + MIN), T0 + 2 * MIN, 5), null, 'paused: nothing changes');
});

test('the controls follow the timer state, and stop leaves a timer that is not running', () => {
  const started = startSnapshot(profile(interval), null, T0);
  const paused = pauseSnapshot(started, T0 + MIN);
  const cases = [
    ['idle', null, T0, { start: true, pause: false, resume: false, skip: false, plus: false, minus: false, stop: false }],
    ['working', started, T0 + MIN, { start: false, pause: true, resume: false, skip: true, plus: true, minus: true, stop: true }],
    ['paused', paused, T0 + 2 * MIN, { start: false, pause: false, resume: true, skip: true, plus: false, minus: false, stop: true }],
    ['under 5 minutes left', started, T0 + 16 * MIN, { start: false, pause: true, resume: false, skip: true, plus: true, minus: false, stop: true }],
  ];
  for (const [name, snapshot, at, controls] of cases) assert.deepEqual(timerControls(timerNow(snapshot, at)), controls, name);
  const stopped = stopSnapshot(started, T0 + MIN);
  assert.equal(stopped.snapshot.type, 'NOT_STARTED');
  assert.equal(timerNow(stopped, T0 + 2 * MIN).type, 'NOT_STARTED');
  assert.equal(stopSnapshot(stopped, T0 + 3 * MIN), null);
});

test('a drawing ends the timer unless a work phase counts and the priority stays below 90', () => {
  const started = startSnapshot(profile(interval), null, T0);
  const cases = [
    ['idle', null, T0, 50, false],
    ['work', started, T0 + MIN, 50, false],
    ['work, priority 90', started, T0 + MIN, 90, true],
    ['rest', started, T0 + 22 * MIN, 50, true],
    ['work paused', pauseSnapshot(started, T0 + MIN), T0 + 2 * MIN, 50, true],
  ];
  for (const [name, snapshot, at, priority, ends] of cases) {
    assert.equal(drawingEndsTimer(timerNow(snapshot, at), priority), ends, name);
  }
});

test('a profile edit keeps to the device limits and is stamped newer than the stored one', () => {
  const form = profileForm(profile(interval));
  assert.deepEqual(form, { type: 'INTERVAL', work: 20, rest: 5, cycles: 3, autostart: true, total: 25, title: 'Desk' });
  const cases = [
    [{}, []],
    [{ work: 4 }, ['work']],
    [{ rest: 481 }, ['rest']],
    [{ cycles: 1 }, ['cycles']],
    [{ cycles: 36 }, ['cycles']],
    [{ work: 12.5 }, ['work']],
    [{ type: 'SIMPLE', total: 1441 }, ['total']],
    [{ type: 'SIMPLE', work: 1 }, []],
    [{ type: 'INFINITE', cycles: 0 }, []],
    [{ title: 'x'.repeat(129) }, ['title']],
  ];
  for (const [change, fields] of cases) {
    assert.deepEqual(Object.keys(profileProblems({ ...form, ...change })), fields, JSON.stringify(change));
  }
  const sent = editedProfile(profile(interval), { ...form, work: 25, cycles: 4 }, 5);
  assert.equal(sent.profile_timestamp_ms, 8, 'a clock behind the stored stamp still sends a newer one');
  assert.deepEqual(sent.timer_settings, { ...interval, interval_work_ms: 25 * MIN, interval_work_cycles_count: 4 });
  assert.equal(sent.id, CARD);
});
