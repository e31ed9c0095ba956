// What the page knows of the device: the latest value of each kind of state the stream carries,
// and the device's clock. Components subscribe with useDevice(); frames bypass this and go straight
// to the live view's canvases (onFrame), so a changing display does not re-render the page.
import { useEffect, useState } from 'preact/hooks';

const listeners = new Set();
const frameListeners = new Set();

export const device = {
  connected: false,
  streamError: '',
  // Device time minus page time, in milliseconds, from the stream's timestamps.
  clockOffsetMs: null,
  state: {},
  lastInput: null,
};

export function changed() {
  for (const listener of listeners) listener();
}

export function setState(kind, value) {
  device.state = { ...device.state, [kind]: value };
}

export function deviceNowMs() {
  return Date.now() + (device.clockOffsetMs ?? 0);
}

export function onFrame(listener) {
  frameListeners.add(listener);
  return () => frameListeners.delete(listener);
}

export function emitFrame(frame) {
  for (const listener of frameListeners) listener(frame);
}

export function useDevice() {
  const [, setTick] = useState(0);
  useEffect(() => {
    const listener = () => setTick((n) => n + 1);
    listeners.add(listener);
    return () => listeners.delete(listener);
  }, []);
  return device;
}
