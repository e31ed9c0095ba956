import { test } from 'node:test';
import assert from 'node:assert/strict';
import { checkText, watchInstall } from '../src/update.js';

const state = (event, action, status = 'engaged', received = 0, total = 0) => ({
  event, action, status, download: { received_bytes: received, total_bytes: total, speed_bytes_per_sec: 0 },
});

test('an install watched read by read tells its step, and a failure outlives the end of the session', () => {
  const runs = [
    ['a good install', [
      [state('session_start', 'none', 'ok'), 'Starting', false],
      [state('action_progress', 'download', 'engaged', 512, 2048), 'Downloading 25 %', false],
      [state('action_begin', 'download', 'engaged', 0, 0), 'Downloading', false],
      [state('action_done', 'download', 'ok'), 'Downloading', false],
      [state('action_begin', 'apply'), 'Restarting into the update', false],
      [state('session_stop', 'none', 'ok'), 'Restarting into the update', true],
    ]],
    ['a digest that does not match', [
      [state('action_begin', 'sha_verification'), 'Verifying the bundle', false],
      [state('action_done', 'sha_verification', 'sha_mismatch'), 'Verifying the bundle failed (sha_mismatch)', true],
      [state('session_stop', 'none', 'ok'), 'Verifying the bundle failed (sha_mismatch)', true],
    ]],
    ['nothing running', [
      [state('none', 'none', 'ok'), 'No installation running', true],
    ]],
  ];
  for (const [name, reads] of runs) {
    let watch = null;
    for (const [install, text, ended] of reads) {
      watch = watchInstall(watch, install);
      assert.deepEqual([watch.text, watch.ended], [text, ended], `${name}: ${install.event} ${install.action}`);
    }
  }
});

test('a check reads as its outcome', () => {
  const cases = [
    [{ event: 'start', status: 'none', available_version: '' }, 'Checking for an update'],
    [{ event: 'stop', status: 'available', available_version: '9.9' }, 'Version 9.9 is available'],
    [{ event: 'stop', status: 'not_available', available_version: '' }, 'This is the latest firmware'],
    [{ event: 'stop', status: 'failure', available_version: '' }, 'The check failed'],
    [{ event: 'none', status: 'none', available_version: '' }, ''],
    [undefined, ''],
  ];
  for (const [check, text] of cases) assert.equal(checkText(check), text, JSON.stringify(check));
});
