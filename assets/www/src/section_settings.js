import { useEffect, useState } from 'preact/hooks';
import { html } from './html.js';
import { api, storeKey, upload } from './api.js';
import { restartStream } from './stream.js';
import { useDevice } from './store.js';
import { checkText, watchInstall } from './update.js';
import { Card, Field, Outcome, Row, useAction, useApi } from './ui.js';
import { NAME_MAX, nameProblem, networksByStrength, wifiText } from './readings.js';

// A part whose service the device lacks answers with an error: the page shows that answer.
function Unavailable({ error }) {
  return error ? html`<p class="unavailable" role="status">Not available: ${error}</p>` : null;
}

function Name() {
  const device = useDevice();
  const [read] = useApi(() => api('GET', '/api/name'));
  const current = device.state.device_name?.name ?? read?.name ?? '';
  const [name, setName] = useState(null);
  const value = name ?? current;
  const problem = name === null ? '' : nameProblem(value);
  const [save, busy, error, done] = useAction(() => api('POST', '/api/name', { json: { name: value } }).then(() => 'Name saved'));
  return html`
    <${Card} title="Device name" id="settings-name">
      <form onSubmit=${(e) => { e.preventDefault(); if (!problem) save(); }}>
        <${Field} label=${`Name (at most ${NAME_MAX} characters: A to Z, a to z, 0 to 9, spaces and ! ( ) - _ = + ; : , . ? ' | @ # $ % ^ & * [ ] { } / \\ " < >)`}>
          <input id="name-input" value=${value} maxlength=${NAME_MAX} aria-invalid=${problem ? 'true' : undefined}
            aria-describedby="name-problem" onInput=${(e) => setName(e.target.value)} />
          ${problem && html`<span class="error" id="name-problem">${problem}</span>`}
        </${Field}>
        <button type="submit" id="name-save" disabled=${busy || Boolean(problem)}>Save</button>
      </form>
      <${Outcome} error=${error} done=${done} />
    </${Card}>`;
}

function TimeZone() {
  const [zone, zoneError, reload] = useApi(() => api('GET', '/api/time/timezone'));
  const [list] = useApi(() => api('GET', '/api/time/tzlist'));
  const [chosen, setChosen] = useState(null);
  const [save, busy, error, done] = useAction(async () => {
    await api('POST', '/api/time/timezone', { query: { timezone: chosen } });
    reload();
    return `Time zone ${chosen}`;
  });
  const value = chosen ?? zone?.name ?? '';
  return html`
    <${Card} title="Time zone" id="settings-zone">
      <${Outcome} error=${zoneError} />
      <form onSubmit=${(e) => { e.preventDefault(); save(); }}>
        <${Field} label=${zone ? `Now ${zone.name} (${zone.abbr}, ${zone.offset})` : 'Zone'}>
          <select id="zone-select" value=${value} onChange=${(e) => setChosen(e.target.value)}>
            ${(list?.list ?? []).map((z) => html`<option value=${z.name}>${z.offset} ${z.name}</option>`)}
          </select>
        </${Field}>
        <button type="submit" disabled=${busy || !chosen}>Save</button>
      </form>
      <${Outcome} error=${error} done=${done} />
    </${Card}>`;
}

const SECURITY = ['Open', 'WPA', 'WPA2', 'WEP', 'WPA/WPA2', 'WPA3', 'WPA2/WPA3'];

function Wifi() {
  const device = useDevice();
  const [status, statusError, reload] = useApi(() => api('GET', '/api/wifi/status'));
  const [networks, setNetworks] = useState(null);
  const [form, setForm] = useState({ ssid: '', password: '', security: 'WPA2' });
  const [run, busy, error, done] = useAction(async (work) => { const r = await work(); reload(); return r; });
  const scan = () => run(async () => { setNetworks(networksByStrength((await api('GET', '/api/wifi/networks')).networks)); return 'Scanned'; });
  // The device joins only while it is on no network: joining another one leaves the current first.
  const joined = status?.state === 'connected' ? status.ssid : '';
  const connect = (e) => {
    e.preventDefault();
    run(async () => {
      if (status && status.state !== 'disconnected') {
        await api('POST', '/api/wifi/disconnect').catch((err) => {
          if (err.status !== 400) throw err;
        });
      }
      await api('POST', '/api/wifi/connect', { json: { ...form, ip_config: { ip_method: 'dhcp' } } });
      return `Joined ${form.ssid}`;
    });
  };
  const set = (field) => (e) => setForm({ ...form, [field]: e.target.value });
  return html`
    <${Card} title="Wi-Fi" id="settings-wifi">
      <${Unavailable} error=${statusError} />
      ${status && html`<dl><${Row} name="State">${wifiText(device.state.wifi) ?? status.state}</${Row}>
        ${status.ssid && html`<${Row} name="Network">${status.ssid} (${status.security})</${Row}>`}
        ${status.ip_config && html`<${Row} name="Address">${status.ip_config.address}</${Row}>`}</dl>`}
      ${!statusError && html`<div class="buttons">
        <button type="button" onClick=${scan} disabled=${busy}>Scan</button>
        <button type="button" disabled=${busy} onClick=${() => run(() => api('POST', '/api/wifi/disconnect').then(() => 'Left the network'))}>Disconnect</button>
      </div>
      ${networks && html`<ul class="networks">${networks.map((n) => html`<li>
        <button class="link" onClick=${() => setForm({ ...form, ssid: n.ssid, security: n.security })}>${n.ssid}</button> ${n.security}, ${n.dbm} dBm</li>`)}</ul>`}
      ${networks && html`<p class="hint">Strongest first: a signal nearer 0 dBm is stronger.</p>`}
      <form onSubmit=${connect}>
        <${Field} label="Network name"><input value=${form.ssid} onInput=${set('ssid')} maxlength="32" /></${Field}>
        <${Field} label="Password"><input type="password" value=${form.password} onInput=${set('password')} maxlength="63" /></${Field}>
        <${Field} label="Security"><select value=${form.security} onChange=${set('security')}>
          ${SECURITY.map((s) => html`<option value=${s}>${s}</option>`)}</select></${Field}>
        <button type="submit" disabled=${busy || !form.ssid}>Join</button>
        ${joined && html`<p class="hint" id="wifi-switch-hint">Joining another network leaves ${joined} first.</p>`}
      </form>`}
      <${Outcome} error=${error} done=${done} />
    </${Card}>`;
}

function Bluetooth() {
  const [status, statusError, reload] = useApi(() => api('GET', '/api/ble/status'));
  const [run, busy, error, done] = useAction(async (method, path, text) => { await api(method, path); reload(); return text; });
  return html`
    <${Card} title="Bluetooth" id="settings-ble">
      <${Unavailable} error=${statusError} />
      ${status && html`<p>Status: ${status.status}${status.address ? `, connected to ${status.address}` : ''}</p>`}
      ${!statusError && html`<div class="buttons">
        <button disabled=${busy} onClick=${() => run('POST', '/api/ble/enable', 'Bluetooth on')}>Turn on</button>
        <button disabled=${busy} onClick=${() => run('POST', '/api/ble/disable', 'Bluetooth off')}>Turn off</button>
        <button disabled=${busy} onClick=${() => run('DELETE', '/api/ble/pairing', 'Pairing forgotten')}>Forget pairing</button>
      </div>`}
      <${Outcome} error=${error} done=${done} />
    </${Card}>`;
}

const ACCOUNT_PROFILES = [
  { id: 'prod', text: 'Production cloud' },
  { id: 'dev', text: 'Development cloud' },
  { id: 'local', text: 'Local broker' },
  { id: 'custom', text: 'Custom broker' },
];

function expiryText(expiresAt) {
  // The device sends the expiry in seconds since 1970.
  const at = new Date(Number(expiresAt) * 1000);
  return Number.isFinite(at.getTime()) ? at.toLocaleString() : String(expiresAt);
}

function Account() {
  const [info, infoError, reloadInfo] = useApi(() => api('GET', '/api/account/info'));
  const [status, , reloadStatus] = useApi(() => api('GET', '/api/account/status'));
  const [profile, , reloadProfile] = useApi(() => api('GET', '/api/account/profile'));
  const [pin, setPin] = useState(null);
  const [chosen, setChosen] = useState(null);
  const [url, setUrl] = useState(null);
  const [run, busy, error, done] = useAction(async (work) => {
    try {
      return await work();
    } finally {
      reloadInfo();
      reloadStatus();
    }
  });
  const link = () => run(async () => {
    setPin(await api('POST', '/api/account/link'));
    return '';
  });
  const unlink = () => {
    if (!confirm('Unlink this device from its account? The account no longer sees or sets its timer.')) return;
    run(() => api('DELETE', '/api/account').then(() => { setPin(null); return 'Unlinked'; }));
  };
  const profileNow = chosen ?? profile?.profile ?? 'prod';
  const urlNow = url ?? profile?.custom_url ?? '';
  const saveProfile = (e) => {
    e.preventDefault();
    run(() => api('POST', '/api/account/profile', {
      query: { profile: profileNow, custom_url: profileNow === 'custom' ? urlNow : undefined },
    }).then(() => { reloadProfile(); return 'Cloud profile saved: the device connects again'; }));
  };
  const connected = status?.status === 'connected';
  return html`
    <${Card} title="Account" id="settings-account">
      <${Unavailable} error=${infoError} />
      ${info && html`<dl>
        <${Row} name="Linked"><span id="account-linked">${info.linked ? `yes, ${info.email || info.user_id || ''}` : 'no'}</span></${Row}>
        <${Row} name="Cloud link"><span id="account-status">${status?.status ?? ''}</span></${Row}></dl>`}
      ${info && html`<div class="buttons">
        ${info.linked
          ? html`<button id="account-unlink" class="danger" disabled=${busy} onClick=${unlink}>Unlink</button>`
          : html`<button id="account-link" disabled=${busy || !connected} onClick=${link}>Link to an account</button>`}
      </div>`}
      ${info && !info.linked && !connected && html`<p class="hint">Linking needs the device connected to its cloud.</p>`}
      ${pin && !info?.linked && html`<p id="account-pin">PIN <strong>${pin.code}</strong>, valid until ${expiryText(pin.expires_at)}:
        enter it in your account to link this device.</p>`}
      <form onSubmit=${saveProfile}>
        <${Field} label="Cloud">
          <select id="account-profile" value=${profileNow} onChange=${(e) => setChosen(e.target.value)}>
            ${ACCOUNT_PROFILES.map((p) => html`<option value=${p.id}>${p.text}</option>`)}
          </select>
        </${Field}>
        ${profileNow === 'custom' && html`<${Field} label="Broker address (at most 63 characters)">
          <input id="account-url" value=${urlNow} maxlength="63" placeholder="mqtts://broker.example:8883"
            onInput=${(e) => setUrl(e.target.value)} /></${Field}>`}
        <button type="submit" id="account-profile-save" disabled=${busy || (profileNow === 'custom' && !urlNow)}>Save cloud</button>
      </form>
      <${Outcome} error=${error} done=${done} />
    </${Card}>`;
}

const WATCH_MS = 700;

function Update() {
  const device = useDevice();
  const [status, statusError, reload] = useApi(() => api('GET', '/api/update/status'));
  const [progress, setProgress] = useState(null);
  // What the page is waiting for: 'check' or 'install', with the install's watch.
  const [watching, setWatching] = useState(null);
  const [watch, setWatch] = useState(null);
  const [run, busy, error, done] = useAction(async (work) => { const r = await work(); reload(); return r; });
  useEffect(() => {
    if (!watching) return undefined;
    let seen = null;
    const tick = async () => {
      try {
        const now = await api('GET', '/api/update/status');
        if (watching === 'install') {
          seen = watchInstall(seen, now.install);
          setWatch(seen);
          if (seen.ended) setWatching(null);
        } else if (now.check?.event !== 'start') {
          setWatching(null);
        }
        reload();
      } catch {
        // A device that stops answering during an install is most likely restarting into the
        // update; it answers again once it is back.
        if (watching === 'install') setWatch({ ...(seen ?? {}), text: 'The device restarts into the update', ended: true });
        setWatching(null);
      }
    };
    tick();
    const timer = setInterval(tick, WATCH_MS);
    return () => clearInterval(timer);
  }, [watching]);
  // The row "Last check" tells how the check goes and ends; a message of its own would outlive it.
  const check = () => run(() => api('POST', '/api/update/check').then(() => { setWatching('check'); return ''; }));
  const install = (version) => run(() => api('POST', '/api/update/install', { query: { version } }).then(() => {
    setWatch(null);
    setWatching('install');
    return `Installing ${version}`;
  }));
  const onFile = (event) => {
    const file = event.target.files[0];
    event.target.value = '';
    if (!file) return;
    run(async () => {
      try {
        const reply = await upload('/api/update', null, file, (sent, total) => setProgress({ sent, total }));
        return reply?.message || 'Update accepted';
      } finally {
        setProgress(null);
      }
    });
  };
  const checked = checkText(status?.check);
  const found = status?.check?.status === 'available' ? status.check.available_version
    : device.state.update_check?.available?.version;
  return html`
    <${Card} title="Firmware update" id="settings-update">
      <${Unavailable} error=${statusError} />
      ${status && html`<dl><${Row} name="Last check"><span id="update-check">${watching === 'check' ? 'Checking for an update' : checked || 'none yet'}</span></${Row}>
        ${watch && html`<${Row} name="Installation"><span id="update-install">${watch.text}</span></${Row}>`}</dl>`}
      ${!statusError && html`<div class="buttons">
        <button id="update-check-now" disabled=${busy || watching === 'check'} onClick=${check}>Check for an update</button>
        ${found && html`<button id="update-install-found" disabled=${busy || watching === 'install'} onClick=${() => install(found)}>Install ${found}</button>`}
        <label class="button">Upload a firmware bundle<input id="update-bundle" type="file" class="hidden-input" accept=".tar,.tgz,.gz" onChange=${onFile} disabled=${busy} /></label>
      </div>`}
      ${progress && html`<progress id="update-progress" max=${progress.total} value=${progress.sent}></progress>`}
      <${Outcome} error=${error} done=${done} />
    </${Card}>`;
}

const MODES = [
  { id: 'disabled', text: 'Only this computer and the USB link may use the API' },
  { id: 'enabled', text: 'Everyone on the network' },
  { id: 'key', text: 'Everyone with the key' },
];

function Access() {
  const [access, accessError, reload] = useApi(() => api('GET', '/api/access'));
  const [mode, setMode] = useState(null);
  const [key, setKey] = useState('');
  const [save, busy, error, done] = useAction(async () => {
    const chosen = mode ?? access?.mode;
    await api('POST', '/api/access', { query: { mode: chosen, key: key || undefined } });
    // Keeps working with the key just set.
    if (key) {
      storeKey(key);
      restartStream();
    }
    setKey('');
    reload();
    return `Access: ${chosen}`;
  });
  const current = mode ?? access?.mode ?? 'disabled';
  return html`
    <${Card} title="Access" id="settings-access">
      <${Outcome} error=${accessError} />
      <form onSubmit=${(e) => { e.preventDefault(); save(); }}>
        <fieldset><legend>Who may use the device's API</legend>
          ${MODES.map((m) => html`<label class="check"><input type="radio" name="access-mode" value=${m.id}
            checked=${current === m.id} onChange=${() => setMode(m.id)} /> ${m.text}</label>`)}
        </fieldset>
        <${Field} label=${access?.key_valid ? 'New key (4 to 10 digits; empty keeps the key)' : 'Key (4 to 10 digits)'}>
          <input id="access-key" type="password" inputmode="numeric" value=${key} onInput=${(e) => setKey(e.target.value)} maxlength="10" />
        </${Field}>
        <button type="submit" disabled=${busy}>Save</button>
      </form>
      <${Outcome} error=${error} done=${done} />
    </${Card}>`;
}

export function SettingsSection() {
  return html`<${Name} /><${TimeZone} /><${Wifi} /><${Bluetooth} /><${Account} /><${Update} /><${Access} />`;
}
