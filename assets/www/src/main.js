import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { html } from './html.js';
import { accessDisabled, api, askKeyAgain, keyDeclined, setKeyPrompt } from './api.js';
import { restartStream, startStream } from './stream.js';
import { changed, device, setState, useDevice } from './store.js';
import { DeviceSection } from './section_device.js';
import { TimerSection } from './section_timer.js';
import { DisplaySection } from './section_display.js';
import { FilesSection } from './section_files.js';
import { SettingsSection } from './section_settings.js';
import { bleOfStatus, brightnessOfRoute, wifiOfStatus } from './readings.js';

// What holds when the page opens, from the GET routes; the stream then keeps it current, and
// whatever it has sent meanwhile is newer than these replies.
const READINGS = [
  ['device_name', '/api/name', (r) => (typeof r?.name === 'string' ? { name: r.name } : null)],
  ['wifi', '/api/wifi/status', wifiOfStatus],
  ['ble', '/api/ble/status', bleOfStatus],
  ['brightness', '/api/display/brightness', brightnessOfRoute],
  ['audio_volume', '/api/audio/volume', (r) => (typeof r?.volume === 'number' ? { volume: r.volume } : null)],
  ['timer', '/api/kuvo/snapshot', (r) => (r?.snapshot ? r : null)],
  ['update_route', '/api/update/status', (r) => r ?? null],
];

function readCurrentState() {
  for (const [kind, path, convert] of READINGS) {
    api('GET', path).then((reply) => {
      const value = convert(reply);
      if (value && device.state[kind] === undefined) {
        setState(kind, value);
        changed();
      }
    }, () => {});
  }
}

const SECTIONS = [
  { id: 'device', title: 'Device', view: DeviceSection },
  { id: 'timer', title: 'Timer', view: TimerSection },
  { id: 'display', title: 'Display and sound', view: DisplaySection },
  { id: 'files', title: 'Files', view: FilesSection },
  { id: 'settings', title: 'Settings', view: SettingsSection },
];

function sectionOfHash() {
  const id = location.hash.replace(/^#\/?/, '');
  return SECTIONS.find((s) => s.id === id) || SECTIONS[0];
}

function AccessDisabled() {
  return html`<p id="access-disabled" role="alert">This device does not let other devices use it: its access from the
    network is disabled. To enable it, open this page over the device's USB connection and choose
    Settings, Access.</p>`;
}

// Asked for when the device refuses a call: once, until the device takes the key.
function KeyDialog({ request, onDone }) {
  const [key, setKey] = useState('');
  if (!request) return null;
  const submit = (event) => {
    event.preventDefault();
    onDone(key.trim() || null);
  };
  return html`
    <div class="overlay">
      <form class="dialog" role="dialog" aria-modal="true" aria-labelledby="key-title" onSubmit=${submit}>
        <h2 id="key-title">Access key</h2>
        ${request.reason === 'disabled' ? html`<${AccessDisabled} />` : request.reason === 'wrong'
          ? html`<p class="error" role="alert" id="key-refused">The device refused the access key: ${request.message}</p>`
          : html`<p>This device asks for its access key (${request.message}).</p>`}
        ${request.reason !== 'disabled' && html`<label class="field"><span>Key (4 to 10 digits)</span>
          <input id="key-input" type="password" inputmode="numeric" autocomplete="off" autofocus
            value=${key} onInput=${(e) => setKey(e.target.value)} /></label>`}
        <div class="buttons">
          ${request.reason !== 'disabled' && html`<button type="submit" id="key-submit">Use this key</button>`}
          <button type="button" id="key-cancel" onClick=${() => onDone(null)}>${request.reason === 'disabled' ? 'Close' : 'Cancel'}</button>
        </div>
      </form>
    </div>`;
}

function App() {
  const [section, setSection] = useState(sectionOfHash());
  const [keyRequest, setKeyRequest] = useState(null);
  const live = useDevice();

  useEffect(() => {
    const onHash = () => setSection(sectionOfHash());
    addEventListener('hashchange', onHash);
    setKeyPrompt((reason, message) => new Promise((resolve) => {
      setKeyRequest({
        reason, message, id: Date.now(),
        resolve: (key) => {
          setKeyRequest(null);
          resolve(key);
          if (key) restartStream();
        },
      });
    }));
    readCurrentState();
    return () => removeEventListener('hashchange', onHash);
  }, []);

  const deviceName = live.state.device_name?.name || '';
  // The device's own name is its title; the product's name only until it is known.
  useEffect(() => { document.title = deviceName || 'KUVO Bar'; }, [deviceName]);
  const View = section.view;
  return html`
    <header>
      <h1>${deviceName || 'KUVO Bar'}</h1>
      ${keyDeclined() && !keyRequest && !accessDisabled() && html`<button id="key-again" onClick=${askKeyAgain}>Access key…</button>`}
      <span class=${live.connected ? 'live on' : 'live'} id="stream-state">
        ${live.connected ? 'Live' : 'Connecting…'}</span>
    </header>
    <nav aria-label="Sections">
      ${SECTIONS.map((s) => html`
        <a href=${`#${s.id}`} id=${`nav-${s.id}`} aria-current=${s.id === section.id ? 'page' : undefined}>${s.title}</a>`)}
    </nav>
    ${accessDisabled() && !keyRequest && html`<div class="notice"><${AccessDisabled} /></div>`}
    ${live.streamError && !accessDisabled() && html`<p class="error" role="alert">${live.streamError}</p>`}
    <main id=${`section-${section.id}`}><${View} /></main>
    <${KeyDialog} key=${keyRequest?.id} request=${keyRequest} onDone=${(key) => keyRequest.resolve(key)} />`;
}

// Before the first render, for a live view as soon as can be; when the device wants a key, the
// stream opens again with the key once the person has given it.
startStream();
render(html`<${App} />`, document.getElementById('app'));
