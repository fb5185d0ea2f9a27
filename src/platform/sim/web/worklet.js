// The page's audio worklets: the unit's output played from a small jitter buffer, and the page's input
// (microphone or file) cut into 16-bit stereo blocks for the simulator's line-in.
'use strict';

const PRIME = 4800;     // 100 ms buffered before playing, again after running dry
const MAX = 19200;      // beyond 400 ms the oldest frames go: the sender's clock is a little fast

class OrvoPlayer extends AudioWorkletProcessor {
  constructor() {
    super();
    this.ring = new Float32Array(2 * 65536);
    this.read = 0;
    this.write = 0;
    this.playing = false;
    this.port.onmessage = (e) => this.push(new Int16Array(e.data));
  }

  push(samples) {
    const mask = this.ring.length - 1;
    for (let i = 0; i < samples.length; ++i) this.ring[(this.write + i) & mask] = samples[i] / 32768;
    this.write += samples.length;
    if (this.write - this.read > 2 * MAX) this.read = this.write - 2 * PRIME;
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0];
    const mask = this.ring.length - 1;
    if (!this.playing && this.write - this.read >= 2 * PRIME) this.playing = true;
    for (let i = 0; i < left.length; ++i) {
      if (this.playing && this.read < this.write) {
        left[i] = this.ring[this.read & mask];
        right[i] = this.ring[(this.read + 1) & mask];
        this.read += 2;
      } else {
        this.playing = false;
        left[i] = right[i] = 0;
      }
    }
    return true;
  }
}

const BLOCK = 1024;   // frames per message, 21 ms

class OrvoCapture extends AudioWorkletProcessor {
  constructor() {
    super();
    this.block = new Int16Array(2 * BLOCK);
    this.frames = 0;
  }

  process(inputs) {
    const input = inputs[0];
    if (!input || input.length === 0) return true;
    const left = input[0], right = input[1] || input[0];
    for (let i = 0; i < left.length; ++i) {
      this.block[2 * this.frames] = Math.max(-32768, Math.min(32767, Math.round(left[i] * 32767)));
      this.block[2 * this.frames + 1] = Math.max(-32768, Math.min(32767, Math.round(right[i] * 32767)));
      if (++this.frames === BLOCK) {
        this.port.postMessage(this.block.buffer, [this.block.buffer]);
        this.block = new Int16Array(2 * BLOCK);
        this.frames = 0;
      }
    }
    return true;
  }
}

registerProcessor('orvo-player', OrvoPlayer);
registerProcessor('orvo-capture', OrvoCapture);
