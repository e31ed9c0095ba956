import { useEffect, useState } from 'preact/hooks';
import { html } from './html.js';
import { api } from './api.js';
import { deviceNowMs, useDevice } from './store.js';
import {
  LIMITS, addTimeSnapshot, clockText, editedProfile, pauseSnapshot, profileForm, profileProblems, resumeSnapshot,
  skipSnapshot, startSnapshot, stopSnapshot, timerControls, timerNow,
} from './timer.js';
import { Card, Field, Outcome, useAction, useApi } from './ui.js';

const SLOTS = [{ id: 'kuvo', title: 'Timer (first switch position)' }, { id: 'custom', title: 'Custom (second switch position)' }];

export function phaseText(now) {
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

/** The timer as the page knows it: the stream's snapshot, until then the route's. */
export function useTimer() {
  const device = useDevice();
  const [readSnapshot] = useApi(() => api('GET', '/api/kuvo/snapshot'));
  const snapshot = device.state.timer ?? readSnapshot;
  return { snapshot, now: timerNow(snapshot, deviceNowMs()) };
}

/** The running phase in words, kept current. */
export function TimerSummary() {
  useTicking();
  const { now } = useTimer();
  return html`<span id="timer-summary">${phaseText(now)}</span>`;
}

function NumberField({ id, label, value, min, max, problem, onValue }) {
  return html`
    <${Field} label=${label}>
      <input id=${id} type="number" inputmode="numeric" min=${min} max=${max} step="1" value=${value}
        aria-invalid=${problem ? 'true' : undefined} aria-describedby=${problem ? `${id}-problem` : undefined}
        onInput=${(e) => onValue(e.target.value === '' ? NaN : Number(e.target.value))} />
      ${problem && html`<span class="error" id=${`${id}-problem`}>${problem}</span>`}
    </${Field}>`;
}

function ProfileEditor({ slot, profile, reload }) {
  const [form, setForm] = useState(profileForm(profile));
  useEffect(() => setForm(profileForm(profile)), [profile]);
  const problems = profileProblems(form);
  const set = (field) => (value) => setForm({ ...form, [field]: value });
  const [save, busy, error, done] = useAction(async () => {
    const sent = editedProfile(profile, form, deviceNowMs());
    await api('PUT', `/api/kuvo/profiles/${slot}`, { json: sent });
    // The device takes a profile in its own time and drops one it finds wrong without a word:
    // the stored profile tells whether it took this one.
    for (let i = 0; i < 10; i++) {
      await new Promise((resolve) => setTimeout(resolve, 200));
      const stored = await api('GET', `/api/kuvo/profiles/${slot}`);
      if (JSON.stringify(stored.timer_settings) === JSON.stringify(sent.timer_settings) && stored.title === sent.title) {
        reload();
        return 'Profile saved on the device';
      }
    }
    reload();
    throw new Error('The device kept its profile: it did not take this one');
  });
  const blocked = Object.keys(problems).length > 0;
  return html`
    <form id="timer-edit" onSubmit=${(e) => { e.preventDefault(); if (!blocked) save(); }}>
      <${Field} label="Title">
        <input id="timer-title" value=${form.title} maxlength=${LIMITS.titleMax} onInput=${(e) => set('title')(e.target.value)} />
      </${Field}>
      <${Field} label="Kind">
        <select id="timer-type" value=${form.type} onChange=${(e) => set('type')(e.target.value)}>
          <option value="INTERVAL">Work and rest phases</option>
          <option value="SIMPLE">One phase</option>
          <option value="INFINITE">Counts up without end</option>
        </select>
      </${Field}>
      ${form.type === 'INTERVAL' && html`
        <div class="inline">
          <${NumberField} id="timer-work" label="Work (minutes, 5 to 480)" value=${form.work} min=${LIMITS.workMin}
            max=${LIMITS.workMax} problem=${problems.work} onValue=${set('work')} />
          <${NumberField} id="timer-rest" label="Rest (minutes, 5 to 480)" value=${form.rest} min=${LIMITS.restMin}
            max=${LIMITS.restMax} problem=${problems.rest} onValue=${set('rest')} />
          <${NumberField} id="timer-cycles" label="Work phases (2 to 35)" value=${form.cycles} min=${LIMITS.cyclesMin}
            max=${LIMITS.cyclesMax} problem=${problems.cycles} onValue=${set('cycles')} />
        </div>
        <label class="check"><input type="checkbox" id="timer-autostart" checked=${form.autostart}
          onChange=${(e) => set('autostart')(e.target.checked)} /> The next phase starts by itself</label>`}
      ${form.type === 'SIMPLE' && html`
        <${NumberField} id="timer-total" label="Length (minutes, 1 to 1440)" value=${form.total} min="1"
          max=${LIMITS.simpleMaxMin} problem=${problems.total} onValue=${set('total')} />`}
      <button type="submit" id="timer-save" disabled=${busy || blocked}>Save profile</button>
      <p class="hint">A timer that runs keeps its settings; the next start uses the saved profile.</p>
      <${Outcome} error=${error} done=${done} />
    </form>`;
}

export function TimerSection() {
  useTicking();
  const { snapshot, now } = useTimer();
  const [slot, setSlot] = useState('kuvo');
  const [profile, profileError, reloadProfile] = useApi(() => api('GET', `/api/kuvo/profiles/${slot}`), [slot]);
  const send = async (make) => {
    const next = make();
    if (!next) throw new Error('The timer cannot do that now');
    await api('PUT', '/api/kuvo/snapshot', { json: next });
    return 'Sent to the device';
  };
  const [run, busy, error, done] = useAction(send);
  const can = timerControls(now);
  const at = () => deviceNowMs();
  const button = (id, label, allowed, make, title) => html`
    <button id=${id} title=${title} disabled=${busy || !allowed} onClick=${() => run(make)}>${label}</button>`;
  return html`
    <${Card} title="Running timer" id="timer-phase">
      <p class=${`phase ${now.phase || 'idle'}`} id="timer-state" aria-live="polite">${phaseText(now)}</p>
      <div class="buttons">
        ${button('timer-start', 'Start', can.start && profile, () => startSnapshot(profile, snapshot, at()), 'Start the chosen profile')}
        ${now.paused
          ? button('timer-resume', 'Resume', can.resume, () => resumeSnapshot(snapshot, at()))
          : button('timer-pause', 'Pause', can.pause, () => pauseSnapshot(snapshot, at()))}
        ${button('timer-skip', 'Skip', can.skip, () => skipSnapshot(snapshot, at()), 'On to the next phase')}
        ${button('timer-minus', '−5 min', can.minus, () => addTimeSnapshot(snapshot, at(), -5), 'Five minutes less (not below 5 minutes)')}
        ${button('timer-plus', '+5 min', can.plus, () => addTimeSnapshot(snapshot, at(), 5), 'Five minutes more')}
        ${button('timer-stop', 'Stop', can.stop, () => stopSnapshot(snapshot, at()), 'End the timer')}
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
      ${profile && html`<${ProfileEditor} key=${slot} slot=${slot} profile=${profile} reload=${reloadProfile} />`}
      <p class="hint">Start runs the chosen profile on the device.</p>
    </${Card}>`;
}
