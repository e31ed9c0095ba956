import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from './html.js';
import { api } from './api.js';
import { BACK, FRONT, backScreenToRgba, frameToRgba } from './frame.js';
import { deviceNowMs, onFrame, useDevice } from './store.js';
import { Card, Outcome, Row, useAction, useApi } from './ui.js';
import { bleText, brightnessText, wifiText } from './readings.js';
import { checkText } from './update.js';
import { TimerSummary } from './section_timer.js';

// The back display is not on the stream (the device streams its front display only): it is
// read from the screen route while this view is open and the page is visible.
const BACK_POLL_MS = 250;

function draw(canvas, picture) {
  if (!canvas || !picture) return;
  const context = canvas.getContext('2d');
  context.putImageData(new ImageData(picture.rgba, picture.width, picture.height), 0, 0);
}

// The last front picture outlives the view, so that coming back to it shows the display at once
// even while the display stays still (the device sends only changes).
let lastFront = null;
onFrame((frame) => {
  if ((frame.screen || 'FRONT') !== 'FRONT') return;
  const picture = frameToRgba(frame);
  if (picture) lastFront = picture;
});

function LiveView() {
  const front = useRef(null);
  const back = useRef(null);
  useEffect(() => {
    // The count of pictures drawn, and when the first was (milliseconds since the page was asked
    // for): what the scenario and the benchmark read.
    const drawn = (picture) => {
      draw(front.current, picture);
      const canvas = front.current;
      if (!canvas.dataset.firstFrameMs) canvas.dataset.firstFrameMs = String(Math.round(performance.now()));
      canvas.dataset.frames = String(Number(canvas.dataset.frames || 0) + 1);
    };
    if (lastFront) drawn(lastFront);
    return onFrame((frame) => {
      if ((frame.screen || 'FRONT') !== 'FRONT') return;
      const picture = frameToRgba(frame);
      if (picture && front.current) drawn(picture);
    });
  }, []);
  useEffect(() => {
    let timer = null;
    let stopped = false;
    const poll = async () => {
      if (stopped) return;
      if (document.visibilityState === 'visible') {
        try {
          draw(back.current, backScreenToRgba(await api('GET', '/api/screen', { query: { display: 1 } })));
        } catch {
          // The next round tries again; the device's own errors show elsewhere.
        }
      }
      if (!stopped) timer = setTimeout(poll, BACK_POLL_MS);
    };
    poll();
    return () => { stopped = true; clearTimeout(timer); };
  }, []);
  return html`
    <div class="screens">
      <figure><canvas ref=${front} id="front-view" class="front" width=${FRONT.width} height=${FRONT.height}
        role="img" aria-label="Front display"></canvas><figcaption>Front</figcaption></figure>
      <figure><canvas ref=${back} id="back-view" class="back" width=${BACK.width} height=${BACK.height}
        role="img" aria-label="Back display"></canvas><figcaption>Back</figcaption></figure>
    </div>`;
}

// The input route names the encoder's keys the other way round from its steps: "up" is a step
// back, "down" a step on.
const KEYS = [
  { key: 'up', label: '⟲ Turn', title: 'Turn the encoder one step back' },
  { key: 'down', label: 'Turn ⟳', title: 'Turn the encoder one step on' },
  { key: 'back', label: 'Back' },
  { key: 'ok', label: 'Ok' },
  { key: 'start', label: 'Start' },
];

function Keys() {
  const [press, busy, error] = useAction((key) => api('POST', '/api/input', { query: { key } }));
  return html`
    <div class="buttons keys">
      ${KEYS.map((k) => html`<button id=${`key-${k.key}`} title=${k.title || `Press ${k.label}`}
        disabled=${busy} onClick=${() => press(k.key)}>${k.label}</button>`)}
    </div>
    <${Outcome} error=${error} />`;
}

function powerText(power) {
  const known = power?.known;
  if (!known) return null;
  const state = { CHARGING: 'charging', CHARGED: 'charged' }[known.battery_status] || 'on battery';
  return `${known.battery_charge_percent ?? 0} % (${state}), battery ${((known.battery_voltage_mv ?? 0) / 1000).toFixed(2)} V, `
    + `${known.battery_current_ma ?? 0} mA; USB ${((known.usb_voltage_mv ?? 0) / 1000).toFixed(2)} V`;
}


// The zone as the time route words it ("+05:45") in the stream's form (minutes).
function zoneOfRoute(reply) {
  const match = /^([+-])(\d\d):(\d\d)$/.exec(reply?.offset ?? '');
  if (!match) return null;
  const minutes = Number(match[2]) * 60 + Number(match[3]);
  return { name: reply.name, abbr: reply.abbr, offset: match[1] === '-' ? -minutes : minutes };
}

function localTime(zone) {
  const offset = zone?.offset ?? 0;
  const date = new Date(deviceNowMs() + offset * 60000);
  return `${date.toISOString().slice(0, 19).replace('T', ' ')}${zone ? ` ${zone.abbr || ''} (${zone.name || ''})` : ''}`;
}

function Clock({ zone }) {
  const [, tick] = useState(0);
  useEffect(() => {
    const id = setInterval(() => tick((n) => n + 1), 1000);
    return () => clearInterval(id);
  }, []);
  return html`<span id="device-time">${localTime(zone)}</span>`;
}

// The last update check: the stream's report, else the status route's.
function updateText(streamed, route) {
  if (streamed) {
    if (streamed.available) return `Version ${streamed.available.version} is available`;
    const reason = streamed.unavailable?.reason ?? 'NOT_AVAILABLE';
    return { NOT_AVAILABLE: 'This is the latest firmware', FAILURE: 'The check failed', IDLE: 'No check yet' }[reason] ?? '';
  }
  return route ? checkText(route.check) || 'No check yet' : null;
}

export function DeviceSection() {
  const device = useDevice();
  const [status, statusError] = useApi(() => api('GET', '/api/status'));
  const [zoneReply] = useApi(() => api('GET', '/api/time/timezone'));
  const state = device.state;
  const power = powerText(state.power);
  const statusPower = status?.power;
  return html`
    <${Card} title="Live view" id="live">
      <${LiveView} />
      <${Keys} />
    </${Card}>
    <${Card} title="Device" id="about">
      <${Outcome} error=${statusError} />
      <dl>
        <${Row} name="Name"><span id="device-name">${state.device_name?.name ?? ''}</span></${Row}>
        <${Row} name="Firmware"><span id="firmware-version">${status?.firmware?.version ?? ''}</span>
          ${status?.firmware?.commit_hash ? ` (${status.firmware.commit_hash})` : ''}</${Row}>
        <${Row} name="Battery and USB"><span id="power">${power
          ?? (statusPower ? `${statusPower.battery_charge} % (${statusPower.state}), USB ${statusPower.usb_voltage} mV` : '')}</span></${Row}>
        <${Row} name="Wi-Fi"><span id="wifi">${wifiText(state.wifi) ?? 'not reported'}</span></${Row}>
        <${Row} name="Bluetooth"><span id="ble">${bleText(state.ble) ?? ''}</span></${Row}>
        <${Row} name="Brightness"><span id="brightness-state">${brightnessText(state.brightness) ?? ''}</span></${Row}>
        <${Row} name="Volume"><span id="volume-state">${state.audio_volume ? `${state.audio_volume.volume ?? 0} %` : ''}</span></${Row}>
        <${Row} name="Timer"><${TimerSummary} /></${Row}>
        <${Row} name="Update"><span id="update-state">${updateText(state.update_check, state.update_route) ?? ''}</span></${Row}>
        <${Row} name="Time"><${Clock} zone=${state.timezone ?? zoneOfRoute(zoneReply)} /></${Row}>
        <${Row} name="Uptime">${status?.system?.uptime ?? ''}</${Row}>
        <${Row} name="Serial number">${status?.device?.serial_number ?? ''}</${Row}>
      </dl>
    </${Card}>`;
}
