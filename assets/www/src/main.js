import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { html } from './html.js';
import { api, askKeyAgain, keyDeclined, setKeyPrompt } from './api.js';
import { restartStream, startStream } from './stream.js';
import { changed, setState, useDevice } from './store.js';
import { DeviceSection } from './section_device.js';
import { TimerSection } from './section_timer.js';
import { DisplaySection } from './section_display.js';
import { FilesSection } from './section_files.js';
import { SettingsSection } from './section_settings.js';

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
        ${request.reason === 'wrong'
          ? html`<p class="error" role="alert" id="key-refused">The device refused the access key: ${request.message}</p>`
          : html`<p>This device asks for its access key (${request.message}).</p>`}
        <label class="field"><span>Key (4 to 10 digits)</span>
          <input id="key-input" type="password" inputmode="numeric" autocomplete="off" autofocus
            value=${key} onInput=${(e) => setKey(e.target.value)} /></label>
        <div class="buttons">
          <button type="submit" id="key-submit">Use this key</button>
          <button type="button" onClick=${() => onDone(null)}>Cancel</button>
        </div>
      </form>
    </div>`;
}

function App() {
  const [section, setSection] = useState(sectionOfHash());
  const [keyRequest, setKeyRequest] = useState(null);
  const [name, setName] = useState('');
  const device = useDevice();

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
    // The stream opens once the device has let a call through (with the key when it wants one).
    // The stream carries changes only: what holds already comes from the API.
    api('GET', '/api/name').then((reply) => {
      setName(reply.name);
      if (!device.state.device_name) {
        setState('device_name', { name: reply.name });
        changed();
      }
    }, () => {});
    return () => removeEventListener('hashchange', onHash);
  }, []);

  const deviceName = device.state.device_name?.name || name;
  useEffect(() => { document.title = deviceName ? `${deviceName} · KUVO Bar` : 'KUVO Bar'; }, [deviceName]);
  const View = section.view;
  return html`
    <header>
      <h1>${deviceName || 'KUVO Bar'}</h1>
      ${keyDeclined() && !keyRequest && html`<button id="key-again" onClick=${askKeyAgain}>Access key…</button>`}
      <span class=${device.connected ? 'live on' : 'live'} id="stream-state">
        ${device.connected ? 'Live' : 'Connecting…'}</span>
    </header>
    <nav aria-label="Sections">
      ${SECTIONS.map((s) => html`
        <a href=${`#${s.id}`} id=${`nav-${s.id}`} aria-current=${s.id === section.id ? 'page' : undefined}>${s.title}</a>`)}
    </nav>
    ${device.streamError && html`<p class="error" role="alert">${device.streamError}</p>`}
    <main id=${`section-${section.id}`}><${View} /></main>
    <${KeyDialog} key=${keyRequest?.id} request=${keyRequest} onDone=${(key) => keyRequest.resolve(key)} />`;
}

// Before the first render, for a live view as soon as can be; when the device wants a key, the
// stream opens again with the key once the person has given it.
startStream();
render(html`<${App} />`, document.getElementById('app'));
