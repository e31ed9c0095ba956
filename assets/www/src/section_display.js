import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from './html.js';
import { api, upload } from './api.js';
import { FRONT } from './frame.js';
import { useDevice } from './store.js';
import { Card, Field, Outcome, useAction, useApi, useLatestValue } from './ui.js';
import { useTimer } from './section_timer.js';
import { drawingEndsTimer } from './timer.js';
import { brightnessOfRoute } from './readings.js';

// Set by the canvas card while a drawing would end the running timer: each draw asks first.
let endsTimer = false;

// The owner of what the page draws, and the folder of its uploaded pictures.
const APPLICATION = 'web_ui';
const FONTS = ['small', 'medium', 'medium_condensed', 'big'];

function Brightness() {
  const device = useDevice();
  const [read, readError, reload] = useApi(() => api('GET', '/api/display/brightness'));
  const streamed = device.state.brightness ?? brightnessOfRoute(read);
  const auto = Boolean(streamed?.automatic);
  // The level in use; in automatic mode the device tells it on the stream only.
  const actual = streamed?.actual_brightness;
  // Leaving the automatic mode keeps the brightness the display has now.
  const level = streamed?.manual?.brightness ?? actual ?? 50;
  const [value, setValue] = useState(null);
  const [set, error, done] = useLatestValue(async (v) => {
    await api('POST', '/api/display/brightness', { query: { value: v } });
    reload();
    return v === 'auto' ? 'Brightness follows the light' : `Brightness ${v}`;
  });
  const shown = value ?? level;
  return html`
    <${Card} title="Brightness" id="brightness">
      <${Outcome} error=${readError} />
      <label class="check"><input type="checkbox" id="brightness-auto" checked=${auto}
        onChange=${(e) => set(e.target.checked ? 'auto' : String(shown))} /> Automatic</label>
      <${Field} label=${auto ? 'Level: follows the light' : `Level: ${shown}`}>
        <input type="range" id="brightness-level" min="0" max="100" value=${shown}
          onInput=${(e) => setValue(Number(e.target.value))} onChange=${(e) => set(e.target.value)} />
      </${Field}>
      ${actual !== undefined && html`<p class="hint">Now shown at <span id="brightness-actual">${actual}</span> %</p>`}
      <${Outcome} error=${error} done=${done} />
    </${Card}>`;
}

function Volume() {
  const device = useDevice();
  const [read, readError] = useApi(() => api('GET', '/api/audio/volume'));
  const level = device.state.audio_volume ? device.state.audio_volume.volume ?? 0 : read?.volume ?? 0;
  const [value, setValue] = useState(null);
  const [set, error, done] = useLatestValue(async (v) => {
    await api('POST', '/api/audio/volume', { query: { volume: v } });
    return `Volume ${v}`;
  });
  const shown = value ?? level;
  return html`
    <${Card} title="Volume" id="volume">
      <${Outcome} error=${readError} />
      <${Field} label=${`Volume: ${shown}`}>
        <input type="range" id="volume-level" min="0" max="100" value=${shown}
          onInput=${(e) => setValue(Number(e.target.value))} onChange=${(e) => set(e.target.value)} />
      </${Field}>
      <${Outcome} error=${error} done=${done} />
    </${Card}>`;
}

function colourText(hex) {
  // The device takes "#RRGGBBAA".
  return `${hex}ff`;
}

function draw(priority, element) {
  if (endsTimer && !confirm('Drawing now replaces the timer on the device and ends the running timer. Draw anyway?')) {
    return Promise.resolve('Not drawn: the timer runs on');
  }
  return api('POST', '/api/display/draw', {
    json: { application_name: APPLICATION, priority: Number(priority), elements: [element] },
  }).then(() => 'Shown on the device');
}

function CanvasText({ priority }) {
  const [text, setText] = useState('Hello');
  const [font, setFont] = useState('medium');
  const [colour, setColour] = useState('#ffffff');
  const [display, setDisplay] = useState('front');
  const [send, busy, error, done] = useAction(() => draw(priority, {
    id: 'text', type: 'text', text, font, color: colourText(colour), display, align: 'center',
  }));
  return html`
    <form onSubmit=${(e) => { e.preventDefault(); send(); }}>
      <${Field} label="Text"><input id="canvas-text" value=${text} onInput=${(e) => setText(e.target.value)} /></${Field}>
      <div class="inline">
        <${Field} label="Font"><select id="canvas-font" value=${font} onChange=${(e) => setFont(e.target.value)}>
          ${FONTS.map((f) => html`<option value=${f}>${f.replace('_', ' ')}</option>`)}</select></${Field}>
        <${Field} label="Colour"><input type="color" id="canvas-colour" value=${colour}
          onInput=${(e) => setColour(e.target.value)} /></${Field}>
        <${Field} label="Display"><select id="canvas-display" value=${display} onChange=${(e) => setDisplay(e.target.value)}>
          <option value="front">front</option><option value="back">back</option></select></${Field}>
      </div>
      <button type="submit" id="canvas-send-text" disabled=${busy}>Show text</button>
      <${Outcome} error=${error} done=${done} />
    </form>`;
}

const SCALE = 8;

function CanvasPixels({ priority }) {
  const canvas = useRef(null);
  const [colour, setColour] = useState('#ff8000');
  const [drawing, setDrawing] = useState(false);
  const [cursor, setCursor] = useState({ x: 0, y: 0 });
  useEffect(() => {
    const context = canvas.current.getContext('2d');
    context.fillStyle = '#000';
    context.fillRect(0, 0, FRONT.width, FRONT.height);
  }, []);
  const paint = (x, y, erase) => {
    const context = canvas.current.getContext('2d');
    context.fillStyle = erase ? '#000' : colour;
    context.fillRect(x, y, 1, 1);
  };
  const at = (event) => {
    const box = canvas.current.getBoundingClientRect();
    return {
      x: Math.floor(((event.clientX - box.left) / box.width) * FRONT.width),
      y: Math.floor(((event.clientY - box.top) / box.height) * FRONT.height),
    };
  };
  const onPointer = (event) => {
    if (event.type === 'pointerdown') setDrawing(true);
    if (event.type === 'pointerdown' || drawing) {
      const p = at(event);
      paint(p.x, p.y, event.buttons === 2);
    }
  };
  // Arrow keys move a cursor, Space paints, Delete erases: the grid works without a pointer.
  const onKey = (event) => {
    const moves = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
    if (moves[event.key]) {
      event.preventDefault();
      const [dx, dy] = moves[event.key];
      setCursor((c) => ({ x: Math.min(FRONT.width - 1, Math.max(0, c.x + dx)), y: Math.min(FRONT.height - 1, Math.max(0, c.y + dy)) }));
    } else if (event.key === ' ' || event.key === 'Delete') {
      event.preventDefault();
      paint(cursor.x, cursor.y, event.key === 'Delete');
    }
  };
  const clear = () => {
    const context = canvas.current.getContext('2d');
    context.fillStyle = '#000';
    context.fillRect(0, 0, FRONT.width, FRONT.height);
  };
  const [send, busy, error, done] = useAction(async () => {
    const png = await new Promise((resolve) => canvas.current.toBlob(resolve, 'image/png'));
    await upload('/api/assets/upload', { application_name: APPLICATION, file: 'pixels.png' }, png);
    return draw(priority, { id: 'pixels', type: 'image', path: 'pixels.png', display: 'front', align: 'top_left' });
  });
  return html`
    <div class="pixels">
      <canvas ref=${canvas} id="canvas-pixels" width=${FRONT.width} height=${FRONT.height} tabindex="0"
        aria-label="Pixels for the front display: arrow keys move, Space paints, Delete erases"
        onPointerDown=${onPointer} onPointerMove=${onPointer} onPointerUp=${() => setDrawing(false)}
        onPointerLeave=${() => setDrawing(false)} onContextMenu=${(e) => e.preventDefault()} onKeyDown=${onKey}></canvas>
      <div class="cursor" style=${{ left: `${(cursor.x / FRONT.width) * 100}%`, top: `${(cursor.y / FRONT.height) * 100}%`,
        width: `${100 / FRONT.width}%`, height: `${100 / FRONT.height}%` }}></div>
    </div>
    <div class="inline">
      <${Field} label="Colour"><input type="color" id="pixels-colour" value=${colour} onInput=${(e) => setColour(e.target.value)} /></${Field}>
      <button type="button" onClick=${clear}>Clear</button>
      <button type="button" id="canvas-send-pixels" disabled=${busy} onClick=${() => send()}>Show pixels</button>
    </div>
    <${Outcome} error=${error} done=${done} />`;
}

function TimerWarning({ priority }) {
  const { now } = useTimer();
  endsTimer = drawingEndsTimer(now, priority);
  if (endsTimer) {
    const why = now.phase === 'rest' ? 'in its rest phase' : now.paused ? 'paused' : 'with this priority';
    return html`<p class="warning" id="canvas-timer-warning" role="status">The timer runs ${why}: drawing replaces the
      timer on the device and ends the timer.</p>`;
  }
  if (now.type !== 'NOT_STARTED') {
    return html`<p class="hint" id="canvas-timer-warning">While the timer counts a work phase the device takes drawings of
      priority 90 or more only, and they end the timer.</p>`;
  }
  return null;
}

function Canvas() {
  const [priority, setPriority] = useState(50);
  const [clear, , error, done] = useAction(() => api('DELETE', '/api/display/draw', { query: { application_name: APPLICATION } })
    .then(() => 'Cleared'));
  return html`
    <${Card} title="Canvas" id="canvas">
      <${Field} label="Priority (1 to 100)"><input type="number" id="canvas-priority" min="1" max="100" value=${priority}
        onInput=${(e) => setPriority(e.target.value)} /></${Field}>
      <${TimerWarning} priority=${priority} />
      <${CanvasText} priority=${priority} />
      <h3>Pixels</h3>
      <${CanvasPixels} priority=${priority} />
      <button type="button" id="canvas-clear" onClick=${() => clear()}>Clear what this page drew</button>
      <${Outcome} error=${error} done=${done} />
    </${Card}>`;
}

export function DisplaySection() {
  return html`<${Brightness} /><${Volume} /><${Canvas} />`;
}
