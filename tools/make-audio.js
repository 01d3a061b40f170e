#!/usr/bin/env node
// Synthesises the game's sounds from scratch and encodes them with ffmpeg:
//   node game/tools/make-audio.js
// Writes game/audio/{gem,dash,hit,win,theme}.ogg. Needs ffmpeg with libvorbis.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');

const RATE = 22050;
const OUT = path.join(__dirname, '..', 'game', 'audio');

function buffer(seconds) { return new Float32Array(Math.round(seconds * RATE)); }

// Small deterministic noise so every build gives the same files.
let seed = 12345;
function noise() {
  seed = (seed * 1103515245 + 12345) >>> 0;
  return (seed / 4294967296) * 2 - 1;
}

const midi = (n) => 440 * Math.pow(2, (n - 69) / 12);

// A plucked/bell tone: a few partials under an exponential decay. Wraps
// around the end of the buffer when `wrap` is set (for seamless loops).
function tone(buf, at, freq, dur, opts) {
  const o = Object.assign({ gain: 0.3, decay: 6, partials: [1, 0.35, 0.12], attack: 0.004, wrap: false, slide: 0 }, opts);
  const start = Math.round(at * RATE);
  const len = Math.round(dur * RATE);
  let phase = 0;
  for (let i = 0; i < len; i++) {
    const t = i / RATE;
    const f = freq * (1 + o.slide * t / dur);
    phase += 2 * Math.PI * f / RATE;
    const env = Math.min(1, t / o.attack) * Math.exp(-o.decay * t) * Math.min(1, (len - i) / (0.01 * RATE));
    let v = 0;
    o.partials.forEach((a, k) => { v += a * Math.sin(phase * (k + 1)); });
    let j = start + i;
    if (j >= buf.length) { if (!o.wrap) break; j %= buf.length; }
    buf[j] += o.gain * env * v;
  }
}

function hiss(buf, at, dur, gain, decay, smooth) {
  const start = Math.round(at * RATE);
  let last = 0;
  for (let i = 0; i < Math.round(dur * RATE); i++) {
    const j = start + i;
    if (j >= buf.length) break;
    last += (noise() - last) * smooth;
    buf[j] += gain * last * Math.exp(-decay * i / RATE);
  }
}

function normalise(buf, peak) {
  let m = 0;
  for (const v of buf) m = Math.max(m, Math.abs(v));
  if (m > 0) for (let i = 0; i < buf.length; i++) buf[i] *= peak / m;
  return buf;
}

function wav(buf) {
  const data = Buffer.alloc(buf.length * 2);
  for (let i = 0; i < buf.length; i++) {
    data.writeInt16LE(Math.round(Math.max(-1, Math.min(1, buf[i])) * 32767), i * 2);
  }
  const h = Buffer.alloc(44);
  h.write('RIFF', 0); h.writeUInt32LE(36 + data.length, 4); h.write('WAVE', 8);
  h.write('fmt ', 12); h.writeUInt32LE(16, 16); h.writeUInt16LE(1, 20); h.writeUInt16LE(1, 22);
  h.writeUInt32LE(RATE, 24); h.writeUInt32LE(RATE * 2, 28); h.writeUInt16LE(2, 32); h.writeUInt16LE(16, 34);
  h.write('data', 36); h.writeUInt32LE(data.length, 40);
  return Buffer.concat([h, data]);
}

function encode(name, buf, quality) {
  const tmp = path.join(os.tmpdir(), 'kavo-' + process.pid + '-' + name + '.wav');
  fs.writeFileSync(tmp, wav(buf));
  const out = path.join(OUT, name + '.ogg');
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-i', tmp,
    '-map_metadata', '-1', '-c:a', 'libvorbis', '-q:a', String(quality), out]);
  fs.unlinkSync(tmp);
  console.log(name + '.ogg', fs.statSync(out).size, 'bytes');
}

// Gem: two bright notes, a fifth apart.
function gem() {
  const b = buffer(0.32);
  tone(b, 0.0, midi(88), 0.16, { gain: 0.5, decay: 18, partials: [1, 0.2, 0.3] });
  tone(b, 0.06, midi(93), 0.26, { gain: 0.5, decay: 12, partials: [1, 0.2, 0.3] });
  return normalise(b, 0.8);
}

// Dash: a rising whoosh.
function dash() {
  const b = buffer(0.34);
  tone(b, 0, 180, 0.3, { gain: 0.35, decay: 7, partials: [1, 0.5], slide: 3 });
  for (let k = 0; k < 4; k++) hiss(b, k * 0.02, 0.3, 0.25, 9, 0.15 + 0.15 * k);
  return normalise(b, 0.7);
}

// Hit: a low thump with a crunchy edge.
function hit() {
  const b = buffer(0.3);
  tone(b, 0, 150, 0.28, { gain: 0.7, decay: 14, partials: [1, 0.4, 0.2], slide: -0.6 });
  hiss(b, 0, 0.12, 0.5, 30, 0.6);
  return normalise(b, 0.85);
}

// Win: an upward arpeggio that rings out.
function win() {
  const b = buffer(1.0);
  [72, 76, 79, 84].forEach((n, i) => tone(b, i * 0.09, midi(n), 0.9 - i * 0.09, { gain: 0.35, decay: 4 }));
  tone(b, 0.36, midi(91), 0.6, { gain: 0.15, decay: 5 });
  return normalise(b, 0.8);
}

// Theme: eight bars at 112 bpm, bass + arpeggio + hats, looping cleanly.
function theme() {
  const bpm = 112;
  const beat = 60 / bpm;
  const bars = 8;
  const b = buffer(bars * 4 * beat);
  // A minor-ish walk: Am F C G, twice; second half lifts the lead an octave.
  const chords = [[57, 60, 64], [53, 57, 60], [48, 52, 55], [55, 59, 62]];
  for (let bar = 0; bar < bars; bar++) {
    const ch = chords[bar % 4];
    const t0 = bar * 4 * beat;
    // bass on 1 and the "and" of 2
    tone(b, t0, midi(ch[0] - 12), beat * 1.4, { gain: 0.45, decay: 2.5, partials: [1, 0.5, 0.25], wrap: true });
    tone(b, t0 + 1.5 * beat, midi(ch[0] - 12), beat * 1.2, { gain: 0.35, decay: 3, partials: [1, 0.5, 0.25], wrap: true });
    tone(b, t0 + 3 * beat, midi(ch[0] - 5), beat * 0.9, { gain: 0.3, decay: 3.5, partials: [1, 0.5, 0.25], wrap: true });
    // eighth-note arpeggio
    const lift = bar >= 4 ? 12 : 0;
    for (let k = 0; k < 8; k++) {
      const n = ch[[0, 1, 2, 1, 0, 2, 1, 2][k]] + 12 + lift;
      tone(b, t0 + k * beat / 2, midi(n), beat * 0.6, { gain: 0.13, decay: 7, partials: [1, 0.15, 0.25], wrap: true });
    }
    // off-beat hats
    for (let k = 0; k < 4; k++) hiss(b, t0 + (k + 0.5) * beat, 0.05, 0.12, 60, 0.9);
  }
  return normalise(b, 0.75);
}

fs.mkdirSync(OUT, { recursive: true });
encode('gem', gem(), 3);
encode('dash', dash(), 2);
encode('hit', hit(), 2);
encode('win', win(), 2);
encode('theme', theme(), 1);
