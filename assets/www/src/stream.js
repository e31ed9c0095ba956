// The device's state stream (WebSocket /api/status/ws): binary State messages, decoded with the
// schema the firmware encodes with, into the store.
import { Root } from 'protobufjs/light';
import schema from 'device-state-schema';
import { streamUrl } from './api.js';
import { changed, device, emitFrame, setState } from './store.js';

const root = Root.fromJSON(schema);
const State = root.lookupType('ZUN.State.State');

const DECODE = { enums: String, longs: Number, bytes: Uint8Array, defaults: false, oneofs: true };
const text = new TextDecoder();

export function decodeState(bytes) {
  return State.toObject(State.decode(bytes), DECODE);
}

function timerSnapshot(update) {
  const json = update.json;
  if (!json || !json.data) return null;
  try {
    return JSON.parse(text.decode(json.data));
  } catch {
    return null;
  }
}

export function applyState(message) {
  if (message.timestamp) device.clockOffsetMs = message.timestamp - Date.now();
  // The device sends an error only when it serves as many streams as it can (cause RESOURCE_LIMIT).
  if (message.error) device.streamError = 'The device serves as many live views as it can: close another page showing it';
  for (const update of message.updates || []) {
    const kind = update.state;
    if (!kind) continue;
    const value = update[kind];
    if (kind === 'frame') emitFrame(value);
    else if (kind === 'input') device.lastInput = value;
    else if (kind === 'timer') setState('timer', timerSnapshot(value));
    else setState(kind, value);
  }
  changed();
}

let socket = null;
let retry = null;

/** Keeps the stream open: reconnects a second after it closes. */
export function startStream() {
  if (socket) return;
  clearTimeout(retry);
  const ws = new WebSocket(streamUrl());
  socket = ws;
  ws.binaryType = 'arraybuffer';
  ws.onopen = () => {
    device.connected = true;
    device.streamError = '';
    ws.send(JSON.stringify({ enable: true }));
    changed();
  };
  ws.onmessage = (event) => {
    if (!(event.data instanceof ArrayBuffer)) return;
    try {
      applyState(decodeState(new Uint8Array(event.data)));
    } catch (error) {
      device.streamError = `Unreadable state message: ${error.message}`;
      changed();
    }
  };
  ws.onclose = () => {
    socket = null;
    device.connected = false;
    changed();
    retry = setTimeout(startStream, 1000);
  };
}

// A page left behind closes its stream itself: the device serves only a few at once, and a browser
// may keep a page it leaves alive for a while.
addEventListener('pagehide', () => {
  clearTimeout(retry);
  if (socket) {
    socket.onclose = null;
    socket.close();
    socket = null;
  }
});

/** After the access key changed: the stream's address carries it. */
export function restartStream() {
  if (socket) {
    socket.onclose = null;
    socket.close();
    socket = null;
    device.connected = false;
  }
  startStream();
}
