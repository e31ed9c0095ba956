import { useEffect, useState } from 'preact/hooks';
import { html } from './html.js';
import { api } from './api.js';
import { deviceNowMs, useDevice } from './store.js';
import { clockText, pauseSnapshot, resumeSnapshot, skipSnapshot, startSnapshot, timerNow } from './timer.js';
import { Card, Field, Outcome, Row, useAction, useApi } from './ui.js';

const SLOTS = [{ id: 'kuvo', title: 'Timer' }, { id: 'custom', title: 'Custom' }];

function settingsText(settings) {
  if (!settings) return '';
  if (settings.type === 'INFINITE') return 'Counts up without end';
  if (settings.type === 'SIMPLE') return `One phase of ${clockText(settings.total_time_ms)}`;
  return `${settings.interval_work_cycles_count} × ${clockText(settings.interval_work_ms)} work, `
    + `${clockText(settings.interval_rest_ms)} rest${settings.is_autostart_enabled ? ', phases start by themselves' : ''}`;
}

function phaseText(now) {
  if (now.type === 'NOT_STARTED') return 'Not running';
  const phase = now.phase === 'rest' ? 'Rest' : 'Work';
  const place = now.type === 'INTERVAL' ? ` ${Math.floor(now.index / 2) + 1} of ${now.cycles}` : '';
  const time = now.type === 'INFINITE' ? '' : `, ${clockText(now.leftMs)} left`;
  return `${phase}${place}${time}${now.paused ? ' (paused)' : ''}`;
}

function useTicking() {
  const [, tick] = useState(0);
  useEffect(() => {
    const id = setInterval(() => tick((n) => n + 1), 500);
    return () => clearInterval(id);
  }, []);
}

export function TimerSection() {
  const device = useDevice();
  useTicking();
  const [slot, setSlot] = useState('kuvo');
  const [profile, profileError] = useApi(() => api('GET', `/api/kuvo/profiles/${slot}`), [slot]);
  // The stream carries the snapshot whenever the timer changes; until it has, the route tells.
  const [readSnapshot] = useApi(() => api('GET', '/api/kuvo/snapshot'));
  const snapshot = device.state.timer ?? readSnapshot;
  const now = timerNow(snapshot, deviceNowMs());
  const send = (make) => async () => {
    const next = make();
    if (!next) throw new Error('The timer is not running');
    await api('PUT', '/api/kuvo/snapshot', { json: next });
    return 'Sent to the device';
  };
  const [run, busy, error, done] = useAction((make) => send(make)());
  const running = now.type !== 'NOT_STARTED';
  return html`
    <${Card} title="Running phase" id="timer-phase">
      <p class=${`phase ${now.phase || 'idle'}`} id="timer-state" aria-live="polite">${phaseText(now)}</p>
      <div class="buttons">
        <button id="timer-start" disabled=${busy || !profile}
          onClick=${() => run(() => startSnapshot(profile, snapshot, deviceNowMs()))}>Start</button>
        ${now.paused
          ? html`<button id="timer-resume" disabled=${busy} onClick=${() => run(() => resumeSnapshot(snapshot, deviceNowMs()))}>Resume</button>`
          : html`<button id="timer-pause" disabled=${busy || !running} onClick=${() => run(() => pauseSnapshot(snapshot, deviceNowMs()))}>Pause</button>`}
        <button id="timer-skip" disabled=${busy || !running || now.paused}
          onClick=${() => run(() => skipSnapshot(snapshot, deviceNowMs()))}>Skip</button>
      </div>
      <${Outcome} error=${error} done=${done} />
    </${Card}>
    <${Card} title="Profile" id="timer-profile">
      <${Field} label="Profile">
        <select id="timer-slot" value=${slot} onChange=${(e) => setSlot(e.target.value)}>
          ${SLOTS.map((s) => html`<option value=${s.id}>${s.title}</option>`)}
        </select>
      </${Field}>
      <${Outcome} error=${profileError} />
      ${profile && html`<dl>
        <${Row} name="Title">${profile.title}</${Row}>
        <${Row} name="Timer">${settingsText(profile.timer_settings)}</${Row}>
        <${Row} name="Theme">${profile.kuvo_bar_settings?.theme ?? ''}</${Row}>
      </dl>`}
      <p class="hint">Start runs this profile on the device.</p>
    </${Card}>`;
}
