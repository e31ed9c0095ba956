import { useState } from 'preact/hooks';
import { html } from './html.js';
import { api, currentKey, upload } from './api.js';
import { Card, Outcome, useAction, useApi } from './ui.js';

const ROOT = '/ext';
// The device's own folders at the card's root: its applications' files and settings live there.
const SYSTEM_FOLDERS = new Set(['apps_assets', 'apps_data']);

function isSystem(folder, entry) {
  return folder === ROOT && entry.type === 'dir' && SYSTEM_FOLDERS.has(entry.name);
}

function join(folder, name) {
  return `${folder}/${name}`;
}

function sizeText(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MiB`;
}

async function download(path) {
  // Through fetch rather than a plain link, so that the access key goes along.
  const key = currentKey();
  const response = await fetch(`/api/storage/read?path=${encodeURIComponent(path)}`, {
    headers: key ? { 'X-API-Token': key } : {},
  });
  if (!response.ok) {
    const text = await response.text();
    let message = text;
    try { message = JSON.parse(text).error || text; } catch { /* keeps the text */ }
    throw new Error(message);
  }
  const url = URL.createObjectURL(await response.blob());
  const link = document.createElement('a');
  link.href = url;
  link.download = path.slice(path.lastIndexOf('/') + 1);
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
  return `Downloaded ${link.download}`;
}

export function FilesSection() {
  const [folder, setFolder] = useState(ROOT);
  const [listing, listError, reload] = useApi(() => api('GET', '/api/storage/list', { query: { path: folder } }), [folder]);
  const [usage, , reloadUsage] = useApi(() => api('GET', '/api/storage/status'));
  const [progress, setProgress] = useState(null);
  const [run, busy, error, done] = useAction(async (work) => {
    const result = await work();
    reload();
    reloadUsage();
    return result;
  });
  const entries = (listing?.list ?? []).slice().sort((a, b) => (a.type === b.type ? a.name.localeCompare(b.name) : a.type === 'dir' ? -1 : 1));
  const up = folder === ROOT ? null : folder.slice(0, folder.lastIndexOf('/'));

  const onUpload = (event) => {
    const file = event.target.files[0];
    event.target.value = '';
    if (!file) return;
    run(async () => {
      setProgress({ name: file.name, sent: 0, total: file.size });
      try {
        await upload('/api/storage/write', { path: join(folder, file.name) }, file,
          (sent, total) => setProgress({ name: file.name, sent, total }));
      } finally {
        setProgress(null);
      }
      return `Uploaded ${file.name}`;
    });
  };
  const remove = (entry) => {
    const inSystem = [...SYSTEM_FOLDERS].some((name) => folder === join(ROOT, name) || folder.startsWith(`${join(ROOT, name)}/`));
    const consequence = inSystem
      ? ' It is part of what the device needs: its applications may lose their settings or stop working.' : '';
    if (!confirm(`Delete ${entry.name}${entry.type === 'dir' ? ' and everything in it' : ''}?${consequence}`)) return;
    run(() => api('DELETE', '/api/storage/remove', { query: { path: join(folder, entry.name) } }).then(() => `Deleted ${entry.name}`));
  };
  const makeFolder = () => {
    const name = prompt('Name of the new folder');
    if (name) run(() => api('POST', '/api/storage/mkdir', { query: { path: join(folder, name) } }).then(() => `Made ${name}`));
  };

  return html`
    <${Card} title="Files" id="files">
      <p class="path" id="files-path">${folder}</p>
      ${usage && html`<p class="hint">${sizeText(usage.used_bytes)} used of ${sizeText(usage.total_bytes)}</p>`}
      <div class="buttons">
        <label class="button">Upload a file<input type="file" id="files-upload" class="hidden-input" onChange=${onUpload} disabled=${busy} /></label>
        <button type="button" onClick=${makeFolder} disabled=${busy}>New folder</button>
      </div>
      ${progress && html`<p><progress id="files-progress" max=${progress.total} value=${progress.sent}></progress>
        ${progress.name}: ${Math.round((100 * progress.sent) / Math.max(1, progress.total))} %</p>`}
      <${Outcome} error=${listError || error} done=${done} />
      <table class="files">
        <thead><tr><th>Name</th><th>Size</th><th><span class="hidden">Actions</span></th></tr></thead>
        <tbody>
          ${up !== null && html`<tr><td colspan="3"><button class="link" onClick=${() => setFolder(up)}>↑ ..</button></td></tr>`}
          ${entries.map((entry) => html`
            <tr data-name=${entry.name}>
              <td>${entry.type === 'dir'
                ? html`<button class="link" onClick=${() => setFolder(join(folder, entry.name))}>${entry.name}/</button>`
                : entry.name}</td>
              <td>${entry.type === 'file' ? sizeText(entry.size) : ''}</td>
              <td class="actions">
                ${entry.type === 'file' && html`<button onClick=${() => run(() => download(join(folder, entry.name)))}>Download</button>`}
                ${isSystem(folder, entry)
                  ? html`<span class="hint" title="The device needs this folder">system</span>`
                  : html`<button class="danger" onClick=${() => remove(entry)}>Delete</button>`}
              </td>
            </tr>`)}
        </tbody>
      </table>
    </${Card}>`;
}
