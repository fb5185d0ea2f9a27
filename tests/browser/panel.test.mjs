// The web front panel in Debian's Chromium, driven by playwright-core: the page against orvo-sim as a
// player uses it. One simulator and one browser serve the tests in order (each leaves the unit as the next
// expects it). Run by ctest with ORVO_SIM_PATH naming the built orvo-sim.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const SIM = process.env.ORVO_SIM_PATH;
const RATE = 48000;
const TONE_HZ = 1234;          // the fake microphone's tone, far from the demo phrase's
const BURST_S = 0.3, LOOP_S = 1.5;
const DRY_BURST_MIN = 1e-2;   // the meter's loudest 50 ms while the dry tone sounds
// Instrumented builds start slowly; the waits below are limits, not delays.
const START_LIMIT_MS = 120000;

let dir, sim, simErr = '', port = 0, browser, page;

// A 16-bit PCM WAV file.
function writeWav(file, channels, samples) {
  const data = Buffer.alloc(samples.length * 2);
  samples.forEach((v, i) => data.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(v * 32767))), 2 * i));
  const head = Buffer.alloc(44);
  head.write('RIFF', 0); head.writeUInt32LE(36 + data.length, 4); head.write('WAVE', 8);
  head.write('fmt ', 12); head.writeUInt32LE(16, 16); head.writeUInt16LE(1, 20); head.writeUInt16LE(channels, 22);
  head.writeUInt32LE(RATE, 24); head.writeUInt32LE(RATE * channels * 2, 28); head.writeUInt16LE(channels * 2, 32);
  head.writeUInt16LE(16, 34); head.write('data', 36); head.writeUInt32LE(data.length, 40);
  fs.writeFileSync(file, Buffer.concat([head, data]));
}

// The last `seconds` of the simulator's float WAV output, left channel (read from the end: the file grows).
function tailOfOutput(file, seconds) {
  const fd = fs.openSync(file, 'r');
  try {
    const head = Buffer.alloc(4096);
    const got = fs.readSync(fd, head, 0, head.length, 0);
    let at = 12;
    while (at + 8 <= got && head.toString('ascii', at, at + 4) !== 'data') at += 8 + head.readUInt32LE(at + 4);
    if (at + 8 > got) return new Float64Array(0);
    const frames = Math.floor((fs.fstatSync(fd).size - at - 8) / 8);
    const from = Math.max(0, frames - Math.floor(seconds * RATE));
    const b = Buffer.alloc(8 * (frames - from));
    fs.readSync(fd, b, 0, b.length, at + 8 + 8 * from);
    const out = new Float64Array(frames - from);
    for (let f = 0; f < out.length; ++f) out[f] = b.readFloatLE(8 * f);
    return out;
  } finally {
    fs.closeSync(fd);
  }
}

// The share of a block's energy at one frequency (Goertzel): about 1 for a sine at hz filling the block.
function shareAt(x, hz) {
  const w = (2 * Math.PI * hz) / RATE;
  let s1 = 0, s2 = 0, energy = 0;
  for (const v of x) {
    const s0 = v + 2 * Math.cos(w) * s1 - s2;
    s2 = s1; s1 = s0;
    energy += v * v;
  }
  const power = s1 * s1 + s2 * s2 - 2 * Math.cos(w) * s1 * s2;
  return energy > 0 ? (2 * power) / (x.length * energy) : 0;
}

// The loudest 50 ms of x.
function loudest(x) {
  const n = RATE / 20;
  let best = 0, bestEnergy = -1;
  for (let at = 0; at + n <= x.length; at += n / 2) {
    let e = 0;
    for (let i = at; i < at + n; ++i) e += x[i] * x[i];
    if (e > bestEnergy) { best = at; bestEnergy = e; }
  }
  return x.subarray(best, best + n);
}

// Polls fn until it gives a truthy value; `what` (a text, or a function for the last state seen) names
// the condition when the limit passes. Limits are generous: a busy two-core host runs late, never wrong.
async function until(what, fn, limitMs = 20000, everyMs = 50) {
  const end = Date.now() + limitMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${typeof what === 'function' ? what() : what}`);
    await new Promise((r) => setTimeout(r, everyMs));
  }
}

const logText = () => page.locator('#log').textContent();

before(async () => {
  assert.ok(SIM, 'ORVO_SIM_PATH names the orvo-sim to test');
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvo-web-'));
  // The fake microphone: a tone burst, then silence, looped by the browser.
  const mic = [];
  for (let i = 0; i < LOOP_S * RATE; ++i) mic.push(i < BURST_S * RATE ? 0.3 * Math.sin((2 * Math.PI * TONE_HZ * i) / RATE) : 0);
  writeWav(path.join(dir, 'mic.wav'), 1, mic);
  // A stick folder with a short room of its own; its name sorts after every internal file.
  fs.mkdirSync(path.join(dir, 'root/sticks/test-stick'), { recursive: true });
  const ir = [];
  for (let i = 0; i < 0.3 * RATE; ++i) ir.push((Math.random() * 2 - 1) * Math.exp(-i / (0.05 * RATE)));
  writeWav(path.join(dir, 'root/sticks/test-stick/zz_test_room.wav'), 1, ir);

  sim = spawn(SIM, ['--root', path.join(dir, 'root'), '--web', '127.0.0.1:0', '--frames', path.join(dir, 'frames'),
    '--out', path.join(dir, 'out.wav'), '--seconds', '600'], { stdio: ['ignore', 'ignore', 'pipe'] });
  sim.stderr.on('data', (d) => { simErr += d; });
  port = await until('the front panel address', () => {
    const m = simErr.match(/front panel is at http:\/\/127\.0\.0\.1:(\d+)\//);
    return m && Number(m[1]);
  }, START_LIMIT_MS);

  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
      `--use-file-for-fake-audio-capture=${path.join(dir, 'mic.wav')}`, '--autoplay-policy=no-user-gesture-required',
      '--force-color-profile=srgb',
      // No network beyond this machine.
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1', '--disable-background-networking',
      '--disable-component-update', '--disable-domain-reliability', '--disable-sync', '--no-pings',
    ],
  });
  page = await browser.newPage({ viewport: { width: 1500, height: 950 }, deviceScaleFactor: 1 });
  page.setDefaultTimeout(15000);
});

after(async () => {
  if (browser) await browser.close();
  if (sim) {
    const ended = new Promise((r) => sim.on('exit', (code) => r(code)));
    sim.kill('SIGTERM');
    const code = await ended;
    if (code !== 0) console.log(simErr);
    assert.equal(code, 0, 'orvo-sim ends in order');
  }
  fs.rmSync(dir, { recursive: true, force: true });
});

test('the page loads and connects to a running unit', async () => {
  await page.goto(`http://127.0.0.1:${port}/`);
  assert.equal(await page.title(), 'Orvo — simulator front panel');
  await until('the WebSocket', async () => (await page.locator('#link').textContent()) === 'connected');
  await until('the unit to take panel events', () => page.evaluate(() => window.orvo.ready), START_LIMIT_MS);
  await until('the backlight', () => page.evaluate(() => window.orvo.backlight === 255));
});

test("the LCD on the page is the controller's frame, pixel for pixel", async () => {
  let frame, shot;
  for (let tries = 0; ; ++tries) {
    frame = await until('a frame', () => page.evaluate(() => window.orvo.frame >= 0 && window.orvo.frame));
    shot = await page.locator('#lcd').screenshot();
    if ((await page.evaluate(() => window.orvo.frame)) === frame) break;  // none came during the shot
    assert.ok(tries < 20, 'the LCD never held still');
  }
  const png = fs.readFileSync(path.join(dir, 'frames', `frame_${String(frame).padStart(6, '0')}.png`));
  // Both images decoded by the browser: the page's 384 x 384 screenshot against the 128 x 128 frame.
  const mismatch = await page.evaluate(async ([shotB64, pngB64]) => {
    const pixels = async (b64) => {
      const image = new Image();
      image.src = `data:image/png;base64,${b64}`;
      await image.decode();
      const bitmap = await createImageBitmap(image);
      const c = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
      c.drawImage(bitmap, 0, 0);
      return { w: bitmap.width, data: c.getImageData(0, 0, bitmap.width, bitmap.height).data };
    };
    const a = await pixels(shotB64), b = await pixels(pngB64);
    if (a.w !== 384 || b.w !== 128) return `sizes ${a.w} and ${b.w}`;
    let lit = 0;
    for (let y = 0; y < 384; ++y) {
      for (let x = 0; x < 384; ++x) {
        const i = 4 * (y * 384 + x), j = 4 * (Math.floor(y / 3) * 128 + Math.floor(x / 3));
        for (let k = 0; k < 3; ++k) if (a.data[i + k] !== b.data[j + k]) return `pixel ${x},${y}`;
        lit += a.data[i] + a.data[i + 1] + a.data[i + 2] > 0;
      }
    }
    return lit > 1000 ? '' : 'a blank LCD';
  }, [shot.toString('base64'), png.toString('base64')]);
  assert.equal(mismatch, '', `frame ${frame} differs: ${mismatch}`);
});

test('footswitch A switches LED 0 on the page', async () => {
  await until('slot A on, as the demo starts', () => page.evaluate(() => window.orvo.leds[0] === 1));
  for (const lit of [false, true]) {
    // From the press leaving the page to the LED's command coming back, on the page's clock.
    const ms = await page.evaluate((lit) => new Promise((resolve, reject) => {
      const led = document.getElementById('led0');
      const t0 = performance.now();
      new MutationObserver((_, o) => {
        if (led.classList.contains('lit') !== lit) return;
        o.disconnect();
        resolve(performance.now() - t0);
      }).observe(led, { attributes: true });
      setTimeout(() => reject(new Error(`LED 0 not ${lit ? 'lit' : 'dark'}`)), 20000);
      const fs = document.getElementById('fs-a');
      fs.dispatchEvent(new PointerEvent('pointerdown', { pointerId: 1 }));
      fs.dispatchEvent(new PointerEvent('pointerup', { pointerId: 1 }));
    }), lit);
    console.log(`footswitch A to LED 0 ${lit ? 'lit' : 'dark'} on the page: ${ms.toFixed(1)} ms`);
  }
});

test("the microphone reaches the unit's input", async () => {
  await page.locator('input[name=input][value=mic]').check();
  await until('the line-in', async () => (await page.locator('#input-state').textContent()).includes('this page'));
  await page.locator('#keys button[data-key=t]').click();   // pass-through: the output is the input
  await until('the pass-through', async () => (await logText()).includes('TOGGLE SINUS TEST [1]'));
  // Once the line-in's buffer has passed through, the loudest 50 ms of each loop is the microphone's tone
  // (the demo phrase has next to nothing at its frequency).
  let share = 0, rms = 0;
  await until(() => `the microphone's ${TONE_HZ} Hz in the output: it holds ${share.toFixed(3)} of the loudest ` +
    `50 ms of the last loop (rms ${rms.toFixed(4)})`, () => {
    const tail = tailOfOutput(path.join(dir, 'out.wav'), LOOP_S);
    if (tail.length < LOOP_S * RATE) return false;
    share = shareAt(loudest(tail), TONE_HZ);
    rms = Math.sqrt(tail.reduce((s, v) => s + v * v, 0) / tail.length);
    return share > 0.8;
  }, 30000, 250);
  await page.locator('#keys button[data-key=t]').click();
  await until('the pass-through off', async () => (await logText()).includes('TOGGLE SINUS TEST [0]'));
});

test('turning the wet knob down silences the reverb', async () => {
  // The page's meter (50 ms blocks of the sound it receives) over the last loop of the microphone's input,
  // once a whole loop has arrived since `from` (frames received).
  const BLOCKS = Math.round(LOOP_S * 20) - 1;
  const lastLoop = (from) => page.evaluate(([from, n]) =>
    window.orvo.audioFrames - from >= (n + 1) * 2400 ? window.orvo.levels.slice(-n) : null, [from, BLOCKS]);
  let levels = [];
  const seen = () => `quietest ${Math.min(...levels)}, loudest ${Math.max(...levels)}`;
  await page.locator('#sound').click();
  // Between the bursts only the reverb sounds (the dry tone is off).
  await until(() => `the reverb to fill the gaps between the bursts: ${seen()}`, async () => {
    levels = (await lastLoop(0)) ?? [];
    return levels.length > 0 && Math.min(...levels) > 1e-3;
  }, 30000);
  await page.evaluate(async () => {
    const wet = document.getElementById('pot4');
    for (let v = 4095; v >= 0; v -= 65) {
      wet.value = Math.max(0, v);
      wet.dispatchEvent(new Event('input'));
      await new Promise((r) => setTimeout(r, 20));
    }
    wet.value = 0;
    wet.dispatchEvent(new Event('input'));
  });
  // Sound keeps coming (the dry bursts), and the gaps fall silent.
  const from = await page.evaluate(() => window.orvo.audioFrames);
  await until(() => `silent gaps with the wet knob down: ${seen()}`, async () => {
    levels = (await lastLoop(from)) ?? [];
    return levels.length > 0 && Math.min(...levels) < 1e-4 && Math.max(...levels) > DRY_BURST_MIN;
  }, 30000);
  await page.locator('input[name=input][value=codec]').check();
});

test('the encoder opens the browser screen; with shift held, its push opens the menu', async () => {
  // Whether the log holds `line` after the last `mark`.
  const after = async (mark, line) => {
    const log = await logText();
    const at = log.lastIndexOf(mark);
    return at >= 0 && log.slice(at).includes(line);
  };
  const tap = async (selector) => {
    await page.locator(selector).dispatchEvent('pointerdown', { pointerId: 2 });
    await page.locator(selector).dispatchEvent('pointerup', { pointerId: 2 });
  };
  const shifted = async (action) => {
    await page.locator('button[data-button="3"]').dispatchEvent('pointerdown', { pointerId: 3 });
    await action();
    await page.locator('button[data-button="3"]').dispatchEvent('pointerup', { pointerId: 3 });
  };
  await page.locator('button.turn[data-steps="1"]').click();
  await until('the browser screen', async () => (await logText()).includes('screen_change([1])'));
  await tap('#encoder');
  // The push (or, if the page was slow, the idle browser's own return) leads back to the main screen.
  await until('the main screen again', () => after('screen_change([1])', 'screen_change([0])'));
  // Only a push with shift held opens the menu, and leaves it.
  await shifted(() => tap('#encoder'));
  await until('the menu', () => after('screen_change([0])', 'screen_change([3])'));
  await shifted(() => tap('#encoder'));
  await until('the main screen from the menu', () => after('screen_change([3])', 'screen_change([0])'));
  // Two presses of shift leave it off, whether it toggles or acts only while held.
  await until('the shift LED dark', () => page.evaluate(() => window.orvo.leds[2] === 0));
});

test('a stick plugged from the page shows its IR in the lists', async () => {
  await page.locator('#stick-folder').selectOption('test-stick');
  await page.locator('#plug-usb0').click();
  await until('the stick in the page', async () => (await page.locator('#stick-slots').textContent()).includes('holds test-stick'));
  // In the browser, on to the end of the sample list, where the stick's file sorts once the unit has
  // scanned the stick.
  await until('the stick\'s IR loaded', async () => {
    await page.locator('button.turn[data-steps="1"]').click();
    return (await logText()).includes('/media/usb/.usb0/zz_test_room.wav');
  }, 60000, 0);
});

test('a page from another origin cannot drive the unit', async () => {
  const foreign = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html');
    res.end('<script>const ws = new WebSocket("ws://127.0.0.1:' + port + '/ws");' +
            'ws.onopen = () => { ws.send("press 0"); document.title = "open"; };' +
            'ws.onclose = () => { if (document.title !== "open") document.title = "refused"; };</script>');
  });
  await new Promise((r) => foreign.listen(0, '127.0.0.1', r));
  const other = await browser.newPage();
  await other.goto(`http://127.0.0.1:${foreign.address().port}/`);
  await until('the foreign page\'s answer', async () => (await other.title()) !== '');
  assert.equal(await other.title(), 'refused');
  await other.close();
  const foreignPort = foreign.address().port;
  foreign.close();
  await until('the refusal in the log', async () =>
    (await logText()).includes(`Origin 'http://127.0.0.1:${foreignPort}' is not the served address`));
});
