// The front panel page: draws what the simulator sends over one WebSocket and sends back the panel's
// events in the words of a panel script ("pot 4 2048", "press 0", "usbmidi C0 01", ...).
'use strict';

// Pots 0..6: 1 is the expression-pedal input; the second name is the control with shift on.
const POTS = [
  { id: 0, name: 'PREDELAY', shifted: 'HPF' },
  { id: 2, name: 'XFADE', shifted: 'SLEW' },
  { id: 3, name: 'POSITION', shifted: '' },
  { id: 4, name: 'WET', shifted: 'DRY' },
  { id: 5, name: 'RELEASE', shifted: 'ATTACK' },
  { id: 6, name: 'WIDTH', shifted: 'PITCH' },
  { id: 1, name: 'EXP PEDAL', shifted: '' },
];
const KEYS = [
  ['t', 'pass-through test'], ['f', 're-align capture'], ['m', 'rescan media'], ['S', 'screenshot'],
  ['(', 'predelay −'], [')', 'predelay +'], [',', 'crossfade −'], ['.', 'crossfade +'],
  ['<', 'dry −'], ['>', 'dry +'], ['-', 'wet −'], ['+', 'wet +'], ['1', 'high-pass −'], ['2', 'high-pass +'],
  ['A', 'attack −'], ['a', 'attack +'], ['R', 'release −'], ['r', 'release +'], ['[', 'width −'], [']', 'width +'],
  ['{', 'previous IR'], ['}', 'next IR'], ['n', 'normalisation'], ['l', 'refeed'], ['b', 'error injection'],
  ['3', 'layer impulse data'],
];
const MSG_FRAME = 1, MSG_AUDIO = 2, MSG_LINE_IN = 1;
const LOG_LINES_KEPT = 2000;
const LEVEL_BLOCK = 2400;   // 50 ms at 48 kHz
const LEVEL_BLOCKS = 40;    // the meter's 2 s

const $ = (id) => document.getElementById(id);
// What the page shows, also read by the browser tests.
const orvo = { frame: -1, frames: 0, leds: [0, 0, 0, 0], levels: [], audioFrames: 0, ready: false, replies: [] };
window.orvo = orvo;

let ws = null;
let audio = null;       // { ctx, player, gain }
let soundOn = false;
let capture = null;     // { node, source, stream }
let levelSum = 0, levelCount = 0;

function send(text) {
  if (ws && ws.readyState === WebSocket.OPEN) ws.send(text);
}

// ---- log panes

function addLines(pane, lines, cls) {
  const pre = $(pane);
  const atEnd = pre.scrollTop + pre.clientHeight >= pre.scrollHeight - 4;
  for (const line of lines) {
    const div = document.createElement('div');
    div.textContent = line;
    if (cls) div.className = cls;
    else if (line.includes('WARN') || line.includes('FATAL')) div.className = 'warn';
    pre.appendChild(div);
  }
  while (pre.childNodes.length > LOG_LINES_KEPT) pre.removeChild(pre.firstChild);
  if (atEnd) pre.scrollTop = pre.scrollHeight;
}

// ---- the LCD

const lcd = $('lcd').getContext('2d');
const lcdImage = lcd.createImageData(128, 128);

function drawFrame(view) {
  const number = view.getUint32(1, true);
  const px = lcdImage.data;
  for (let i = 0; i < 128 * 128; ++i) {
    const c = view.getUint16(5 + 2 * i, true);
    const r = c >> 11, g = (c >> 5) & 63, b = c & 31;
    // Each channel widened by repeating its top bits, so full scale stays full scale.
    px[4 * i] = (r << 3) | (r >> 2);
    px[4 * i + 1] = (g << 2) | (g >> 4);
    px[4 * i + 2] = (b << 3) | (b >> 2);
    px[4 * i + 3] = 255;
  }
  lcd.putImageData(lcdImage, 0, 0);
  orvo.frame = number;
  orvo.frames += 1;
  $('frame').textContent = number;
}

// ---- the panel's indicators

function showPanel(m) {
  orvo.leds = m.leds;
  m.leds.forEach((on, i) => $('led' + i).classList.toggle('lit', on !== 0));
  $('status').classList.toggle('lit', m.status === 0);
  $('leds').classList.toggle('dim', m.level !== 255);
  $('lcd-dark').style.display = m.backlight === 0 ? 'block' : 'none';
  orvo.backlight = m.backlight;
  if (m.flashes > 0) $('flash').textContent = `flash ${m.flash} (×${m.flashes})`;
}

// ---- sound

function meter(samples) {
  for (let i = 0; i < samples.length; i += 2) {
    levelSum += samples[i] * samples[i] + samples[i + 1] * samples[i + 1];
    if (++levelCount === LEVEL_BLOCK) {
      orvo.levels.push(Math.sqrt(levelSum / (2 * LEVEL_BLOCK)) / 32768);
      if (orvo.levels.length > LEVEL_BLOCKS) orvo.levels.shift();
      levelSum = 0;
      levelCount = 0;
    }
  }
}

function drawMeter() {
  const c = $('meter').getContext('2d');
  const w = c.canvas.width / LEVEL_BLOCKS, h = c.canvas.height;
  c.fillStyle = '#111';
  c.fillRect(0, 0, c.canvas.width, h);
  orvo.levels.forEach((level, i) => {
    const db = level > 0 ? 20 * Math.log10(level) : -90;
    const bar = Math.max(0, (db + 60) / 60) * h;
    c.fillStyle = db > -3 ? '#f44' : '#3c6';
    c.fillRect(i * w, h - bar, w - 1, bar);
  });
  requestAnimationFrame(drawMeter);
}

function playAudio(view) {
  const samples = new Int16Array(view.buffer.slice(1));
  orvo.audioFrames += samples.length / 2;
  meter(samples);
  if (audio && soundOn) audio.player.port.postMessage(samples.buffer, [samples.buffer]);
}

async function ensureAudio() {
  if (audio) return audio;
  if (!window.isSecureContext || !window.AudioContext) {
    throw new Error('sound needs a secure context: open the page as http://127.0.0.1:PORT or http://localhost:PORT ' +
                    '(for a unit on another machine, through an SSH tunnel)');
  }
  const ctx = new AudioContext({ sampleRate: 48000, latencyHint: 'interactive' });
  await ctx.audioWorklet.addModule('/worklet.js');
  const player = new AudioWorkletNode(ctx, 'orvo-player', { numberOfInputs: 0, outputChannelCount: [2] });
  const gain = ctx.createGain();
  gain.gain.value = $('volume').value / 100;
  player.connect(gain).connect(ctx.destination);
  audio = { ctx, player, gain };
  return audio;
}

async function toggleSound() {
  try {
    const a = await ensureAudio();
    await a.ctx.resume();
    soundOn = !soundOn;
    send(soundOn ? 'audio on' : 'audio off');
    $('sound').textContent = soundOn ? 'Sound off' : 'Sound on';
    $('sound').classList.toggle('down', soundOn);
  } catch (e) {
    addLines('log', ['page: ' + e.message], 'err');
  }
}

function stopCapture() {
  if (!capture) return;
  capture.node.disconnect();
  if (capture.source.stop) capture.source.stop();
  capture.source.disconnect();
  if (capture.stream) capture.stream.getTracks().forEach((t) => t.stop());
  capture = null;
}

async function startCapture(kind) {
  const a = await ensureAudio();
  await a.ctx.resume();
  let source, stream = null;
  if (kind === 'mic') {
    stream = await navigator.mediaDevices.getUserMedia({
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
    });
    source = a.ctx.createMediaStreamSource(stream);
  } else {
    const file = $('input-file').files[0];
    if (!file) throw new Error('choose a sound file first');
    const buffer = await a.ctx.decodeAudioData(await file.arrayBuffer());
    source = a.ctx.createBufferSource();
    source.buffer = buffer;
    source.loop = true;
    source.start();
  }
  stopCapture();
  // Stereo at the worklet's input: a mono source is heard on both channels.
  const node = new AudioWorkletNode(a.ctx, 'orvo-capture', {
    numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1], channelCount: 2, channelCountMode: 'explicit',
  });
  node.port.onmessage = (e) => {
    const body = new Uint8Array(e.data);
    const message = new Uint8Array(body.length + 1);
    message[0] = MSG_LINE_IN;
    message.set(body, 1);
    if (ws && ws.readyState === WebSocket.OPEN && ws.bufferedAmount < 256 * 1024) ws.send(message);
  };
  const silent = a.ctx.createGain();
  silent.gain.value = 0;   // the worklet runs only while it is connected to the output
  source.connect(node).connect(silent).connect(a.ctx.destination);
  capture = { node, source, stream };
  send('input live');
}

async function chooseInput(kind) {
  try {
    if (kind === 'codec') {
      stopCapture();
      send('input codec');
    } else {
      await startCapture(kind);
    }
  } catch (e) {
    addLines('log', ['page: input: ' + e.message], 'err');
    document.querySelector('input[name=input][value=codec]').checked = true;
    stopCapture();
    send('input codec');
  }
}

// ---- controls

function knob(p) {
  const div = document.createElement('div');
  div.className = 'pot';
  div.innerHTML = `<svg viewBox="0 0 56 56"><circle cx="28" cy="28" r="22" fill="#111" stroke="#555" stroke-width="3"/>
    <line x1="28" y1="28" x2="28" y2="9" stroke="#ff9f1c" stroke-width="4" stroke-linecap="round"/></svg>
    <span>${p.name}</span><span class="shifted">${p.shifted || '&nbsp;'}</span>
    <input type="range" min="0" max="4095" value="0" id="pot${p.id}" aria-label="${p.name}">
    <span class="value">–</span>`;
  const range = div.querySelector('input');
  const line = div.querySelector('line');
  const value = div.querySelector('.value');
  let due = false;
  const show = () => {
    line.setAttribute('transform', `rotate(${-135 + (270 * range.value) / 4095} 28 28)`);
    value.textContent = range.value;
  };
  // At most one reading per animation frame, the newest: a panel's converter reads at its own rate too.
  range.addEventListener('input', () => {
    show();
    if (due) return;
    due = true;
    requestAnimationFrame(() => {
      due = false;
      send(`pot ${p.id} ${range.value}`);
    });
  });
  const svg = div.querySelector('svg');
  svg.addEventListener('pointerdown', (e) => {
    svg.setPointerCapture(e.pointerId);
    const y0 = e.clientY, v0 = Number(range.value);
    const move = (m) => {
      range.value = Math.max(0, Math.min(4095, Math.round(v0 + (y0 - m.clientY) * 16)));
      range.dispatchEvent(new Event('input'));
    };
    const up = () => {
      svg.removeEventListener('pointermove', move);
      svg.removeEventListener('pointerup', up);
    };
    svg.addEventListener('pointermove', move);
    svg.addEventListener('pointerup', up);
  });
  line.setAttribute('transform', 'rotate(-135 28 28)');
  return div;
}

// A button that is down while held: the unit times taps and holds itself.
function holdButton(b) {
  const id = b.dataset.button;
  let down = false;
  const press = (e) => {
    if (e) e.preventDefault();
    if (down) return;
    down = true;
    b.classList.add('down');
    send(`press ${id}`);
  };
  const release = () => {
    if (!down) return;
    down = false;
    b.classList.remove('down');
    send(`release ${id}`);
  };
  b.addEventListener('pointerdown', (e) => {
    try {
      b.setPointerCapture(e.pointerId);   // the release comes here even off the button
    } catch (err) {
      // an event without a live pointer (a script's) has nothing to capture
    }
    press(e);
  });
  b.addEventListener('pointerup', release);
  b.addEventListener('pointercancel', release);
  b.addEventListener('keydown', (e) => { if ((e.key === ' ' || e.key === 'Enter') && !e.repeat) press(e); });
  b.addEventListener('keyup', (e) => { if (e.key === ' ' || e.key === 'Enter') release(); });
  b.addEventListener('blur', release);
}

function hex(n) {
  return n.toString(16).toUpperCase().padStart(2, '0');
}

function sendMidi() {
  const port = $('midi-port').value;
  const kind = $('midi-kind').value;
  const ch = Math.max(1, Math.min(16, Number($('midi-ch').value))) - 1;
  const a = Number($('midi-a').value) & 0x7f, b = Number($('midi-b').value) & 0x7f;
  let bytes;
  if (kind === 'pc') bytes = [0xc0 | ch, a].map(hex).join(' ');
  else if (kind === 'cc') bytes = [0xb0 | ch, a, b].map(hex).join(' ');
  else if (kind === 'note') bytes = [0x90 | ch, a, b].map(hex).join(' ');
  else bytes = $('midi-raw').value.trim();
  send(`${port} ${bytes}`);
}

function showSticks(m) {
  const select = $('stick-folder');
  const chosen = select.value;
  select.innerHTML = '';
  for (const name of m.list) {
    const o = document.createElement('option');
    o.value = o.textContent = name;
    select.appendChild(o);
  }
  if (m.list.includes(chosen)) select.value = chosen;
  const slots = $('stick-slots');
  slots.innerHTML = '';
  ['usb0', 'usb1'].forEach((slot, i) => {
    const div = document.createElement('div');
    div.innerHTML = `<b>${slot}</b> <span></span> <button type="button">Plug</button> <button type="button">Unplug</button>`;
    div.querySelector('span').textContent = m.plugged[i] ? `holds ${m.plugged[i]}` : 'empty';
    const [plug, unplug] = div.querySelectorAll('button');
    plug.id = `plug-${slot}`;
    unplug.id = `unplug-${slot}`;
    plug.addEventListener('click', () => select.value && send(`stick-plug ${slot} ${select.value}`));
    unplug.addEventListener('click', () => send(`stick-unplug ${slot}`));
    slots.appendChild(div);
  });
}

function build() {
  for (const p of POTS) $('pots').appendChild(knob(p));
  document.querySelectorAll('button.hold').forEach(holdButton);
  document.querySelectorAll('button.turn').forEach((b) =>
    b.addEventListener('click', () => send(`turn ${b.dataset.steps}`)));
  let lastWheel = 0;
  $('encoder-row').addEventListener('wheel', (e) => {
    e.preventDefault();
    if (e.timeStamp - lastWheel < 40 || e.deltaY === 0) return;
    lastWheel = e.timeStamp;
    send(`turn ${e.deltaY > 0 ? 1 : -1}`);
  }, { passive: false });
  for (const [key, label] of KEYS) {
    const b = document.createElement('button');
    b.type = 'button';
    b.dataset.key = key;
    b.innerHTML = `<kbd></kbd> ${label}`;
    b.querySelector('kbd').textContent = key;
    b.addEventListener('click', () => send(`key ${key}`));
    $('keys').appendChild(b);
  }
  $('midi-send').addEventListener('click', sendMidi);
  $('usbmidi-plug').addEventListener('click', () => send(`usbmidi-plug ${$('usbmidi-ports').value}`));
  $('usbmidi-unplug').addEventListener('click', () => send('usbmidi-unplug'));
  $('sticks-refresh').addEventListener('click', () => send('sticks'));
  $('sound').addEventListener('click', toggleSound);
  $('volume').addEventListener('input', () => { if (audio) audio.gain.gain.value = $('volume').value / 100; });
  document.querySelectorAll('input[name=input]').forEach((r) =>
    r.addEventListener('change', () => r.checked && chooseInput(r.value)));
  $('input-file').addEventListener('change', () => {
    document.querySelector('input[name=input][value=file]').checked = true;
    chooseInput('file');
  });
  document.querySelectorAll('.tabs button').forEach((b) => b.addEventListener('click', () => {
    document.querySelectorAll('.tabs button').forEach((o) => o.classList.toggle('active', o === b));
    document.querySelectorAll('.log').forEach((l) => l.classList.toggle('hidden', l.id !== b.dataset.log));
  }));
  requestAnimationFrame(drawMeter);
}

// ---- the connection

function onText(m) {
  switch (m.t) {
    case 'hello':
      if (!m.sound) $('sound').disabled = true;
      break;
    case 'ready':
      orvo.ready = m.ready;
      $('unit').textContent = m.ready ? 'unit running' : 'unit starting…';
      $('unit').className = 'badge ' + (m.ready ? 'on' : 'off');
      break;
    case 'panel':
      showPanel(m);
      break;
    case 'log':
      addLines('log', m.lines);
      break;
    case 'cmd':
      addLines('cmd', m.lines);
      break;
    case 'sticks':
      showSticks(m);
      break;
    case 'usbmidi':
      $('usbmidi-state').textContent = m.plugged ? 'plugged in' : 'none';
      break;
    case 'input':
      $('input-state').textContent = m.source === 'live' ? (m.mine ? 'this page feeds the unit' :
        'another page feeds the unit') : "the unit hears the codec's own input";
      break;
    case 'reply':
      orvo.replies.push(m);
      if (orvo.replies.length > 100) orvo.replies.shift();
      if (!m.ok) addLines('log', [`page: refused '${m.cmd}': ${m.error}`], 'err');
      break;
  }
}

function connect() {
  ws = new WebSocket(`ws://${location.host}/ws`);
  ws.binaryType = 'arraybuffer';
  ws.onopen = () => {
    $('link').textContent = 'connected';
    $('link').className = 'badge on';
    if (soundOn) send('audio on');
    if (capture) send('input live');
  };
  ws.onclose = () => {
    $('link').textContent = 'disconnected';
    $('link').className = 'badge off';
    setTimeout(connect, 2000);
  };
  ws.onmessage = (e) => {
    if (typeof e.data === 'string') return onText(JSON.parse(e.data));
    const view = new DataView(e.data);
    if (view.byteLength < 1) return;
    const kind = view.getUint8(0);
    if (kind === MSG_FRAME && view.byteLength === 5 + 128 * 128 * 2) drawFrame(view);
    else if (kind === MSG_AUDIO) playAudio(view);
  };
}

build();
connect();
