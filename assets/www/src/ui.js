// Small pieces every section uses.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { html } from './html.js';

/** A running call and its outcome: [run, busy, error, done]. `run(...)` returns the call's result. */
export function useAction(call) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [done, setDone] = useState('');
  const run = useCallback(async (...args) => {
    setBusy(true);
    setError('');
    setDone('');
    try {
      const result = await call(...args);
      setDone(typeof result === 'string' ? result : 'Done');
      return result;
    } catch (e) {
      setError(e.message);
      return undefined;
    } finally {
      setBusy(false);
    }
  }, [call]);
  return [run, busy, error, done];
}

/** A value read from the API once (and again on reload()): [value, error, reload]. */
export function useApi(read, deps = []) {
  const [value, setValue] = useState(undefined);
  const [error, setError] = useState('');
  const reload = useCallback(() => {
    read().then((v) => { setValue(v); setError(''); }, (e) => setError(e.message));
  }, deps);
  useEffect(reload, [reload]);
  return [value, error, reload];
}

export function Outcome({ error, done }) {
  if (error) return html`<p class="error" role="alert">${error}</p>`;
  if (done) return html`<p class="ok" role="status">${done}</p>`;
  return null;
}

export function Card({ title, children, id }) {
  return html`<section class="card" id=${id} aria-label=${title}><h2>${title}</h2>${children}</section>`;
}

export function Field({ label, children }) {
  return html`<label class="field"><span>${label}</span>${children}</label>`;
}

export function Row({ name, children }) {
  return html`<div class="row"><dt>${name}</dt><dd>${children}</dd></div>`;
}

/**
 * Sends a setting that changes quickly (a slider): one call at a time, and of the values that came
 * meanwhile only the last. Calls on several connections could overtake each other and leave the
 * device at an older value. Returns [set, error, done].
 */
export function useLatestValue(send) {
  const pending = useRef({ busy: false, next: undefined });
  const [error, setError] = useState('');
  const [done, setDone] = useState('');
  const set = useCallback(async (value) => {
    const p = pending.current;
    p.next = value;
    if (p.busy) return;
    p.busy = true;
    while (p.next !== undefined) {
      const v = p.next;
      p.next = undefined;
      try {
        setDone(await send(v));
        setError('');
      } catch (e) {
        setError(e.message);
        setDone('');
      }
    }
    p.busy = false;
  }, [send]);
  return [set, error, done];
}
