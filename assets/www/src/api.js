// Calls of the device's HTTP API, with the access key when the device asks for one.
//
// The device answers 403 both when a key is missing and when it is wrong, so the page can only
// tell the two apart by whether it sent one. Requests that meet a 403 while the key is being asked
// for wait for that one answer instead of asking again.

const KEY_STORE = 'device-access-key';

export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

let askForKey = null;
let pendingAsk = null;
// Once the person cancels, refusals are reported as they come instead of asking on every call
// (the live view alone calls several times a second); askKeyAgain() opens the question again.
let declined = false;
let memoryKey = '';

/** `ask(reason, message)` resolves with a key, or null when the person gives up. */
export function setKeyPrompt(ask) {
  askForKey = ask;
}

export function storedKey() {
  try {
    return localStorage.getItem(KEY_STORE) || '';
  } catch {
    return '';
  }
}

export function storeKey(key) {
  try {
    if (key) localStorage.setItem(KEY_STORE, key);
    else localStorage.removeItem(KEY_STORE);
  } catch {
    // Storage may be off (private windows): the key then lasts as long as the page.
  }
  memoryKey = key;
}

/** The key the page sends: the one kept in the browser, or given while storage is off. */
export function currentKey() {
  return storedKey() || memoryKey;
}

let disabled = false;

// A refusal with access disabled is no question of a key: the device takes none from this peer.
async function whyRefused(sentKey) {
  try {
    const response = await fetch('/api/access', { cache: 'no-store' });
    if (response.ok && (await response.json()).mode === 'disabled') return 'disabled';
  } catch {
    // Unknown: asking for the key is the way on.
  }
  return sentKey ? 'wrong' : 'needed';
}

/** Whether the device refused this page because its access from other devices is disabled. */
export function accessDisabled() {
  return disabled;
}

function keyAfterRefusal(sentKey, message) {
  if (!askForKey || declined) return Promise.resolve(null);
  if (!pendingAsk) {
    pendingAsk = whyRefused(sentKey).then((reason) => {
      disabled = reason === 'disabled';
      return askForKey(reason, message);
    }).then((key) => {
      pendingAsk = null;
      if (key) storeKey(key);
      else declined = true;
      return key;
    });
  }
  return pendingAsk;
}

export function keyDeclined() {
  return declined;
}

/** After a cancelled question: asks for the key once more. */
export function askKeyAgain() {
  declined = false;
  return keyAfterRefusal(currentKey(), 'Forbidden');
}

/** The message of an error reply as the device words it ({"error": "..."}), else its status. */
export async function errorMessage(response) {
  const text = await response.text();
  try {
    const body = JSON.parse(text);
    if (body && typeof body.error === 'string') return body.error;
  } catch {
    // Not JSON: the status line says enough.
  }
  const plain = text.trim();
  // A page of markup (a proxy's, say) says nothing a person should read here.
  return plain && plain.length < 200 && !plain.startsWith('<') ? plain : `${response.status} ${response.statusText}`;
}

function withQuery(path, query) {
  if (!query) return path;
  const params = new URLSearchParams();
  for (const [name, value] of Object.entries(query)) {
    if (value !== undefined && value !== null) params.append(name, String(value));
  }
  const text = params.toString();
  return text ? `${path}?${text}` : path;
}

/**
 * One call: resolves with the parsed JSON reply (or the text for replies that are not JSON),
 * rejects with an ApiError that carries the device's own message.
 * options: query (object), json (a body sent as JSON), body (sent as it is).
 */
export async function api(method, path, options = {}) {
  const url = withQuery(path, options.query);
  for (;;) {
    const key = currentKey();
    const headers = {};
    if (key) headers['X-API-Token'] = key;
    let body = options.body;
    if (options.json !== undefined) {
      body = JSON.stringify(options.json);
      headers['Content-Type'] = 'application/json';
    }
    let response;
    try {
      response = await fetch(url, { method, headers, body, cache: 'no-store' });
    } catch (error) {
      throw new ApiError(0, `The device does not answer (${error.message})`);
    }
    if (response.status === 401 || response.status === 403) {
      const message = await errorMessage(response);
      const newKey = await keyAfterRefusal(key, message);
      if (newKey) continue;
      throw new ApiError(response.status, message);
    }
    if (!response.ok) throw new ApiError(response.status, await errorMessage(response));
    const text = await response.text();
    try {
      return JSON.parse(text);
    } catch {
      return text;
    }
  }
}

/**
 * A file sent as the body of a POST, with progress: `onProgress(sent, total)`. fetch cannot report
 * the progress of what it sends, XMLHttpRequest can.
 */
export function upload(path, query, file, onProgress) {
  const url = withQuery(path, query);
  const once = (key) => new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open('POST', url);
    if (key) request.setRequestHeader('X-API-Token', key);
    request.upload.onprogress = (event) => onProgress && onProgress(event.loaded, event.total || file.size);
    request.onerror = () => reject(new ApiError(0, 'The device does not answer'));
    request.onload = () => resolve(request);
    request.send(file);
  });
  return (async () => {
    for (;;) {
      const key = currentKey();
      const request = await once(key);
      const text = request.responseText;
      let message = text.trim() || `${request.status}`;
      try {
        const body = JSON.parse(text);
        if (body && typeof body.error === 'string') message = body.error;
      } catch {
        // keeps the text
      }
      if (request.status === 401 || request.status === 403) {
        if (await keyAfterRefusal(key, message)) continue;
        throw new ApiError(request.status, message);
      }
      if (request.status < 200 || request.status >= 300) throw new ApiError(request.status, message);
      try {
        return JSON.parse(text);
      } catch {
        return text;
      }
    }
  })();
}

/** The WebSocket address of the state stream; the key travels in the query, as the device expects. */
export function streamUrl() {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const key = currentKey();
  return `${scheme}//${location.host}/api/status/ws${key ? `?x-api-token=${encodeURIComponent(key)}` : ''}`;
}
