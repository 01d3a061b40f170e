// Runs the canvas script (src/gtk/canvas_signal.js) in Node against a stand-in for the page's
// canvases and animation frames, and checks when it tells the shell to turn compositing on, and
// when that the page animates under compositing.
// Usage: node --test canvas_signal.test.js
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');

const SCRIPT = fs.readFileSync(
  path.join(__dirname, '..', '..', 'src', 'gtk', 'canvas_signal.js'), 'utf8');

// A page with the shell's handler (unless `handler` is false): the messages it was sent, the
// animation frames waiting, and the canvas classes, whose getContext answers with its arguments;
// a canvas hands itself over once (transferControlToOffscreen), a second time throws, as in a
// browser.
// With `answers`, postMessage gives a promise, as the shell's handler with a reply does; its
// { resolve, reject } are kept in `answers` in order, for the test to settle.
function page({ handler = true, offscreen = true, answers = null } = {}) {
  const posted = [];
  const frames = [];
  class HTMLCanvasElement {
    getContext(type, options) { return { canvas: this, type, options }; }
    transferControlToOffscreen() {
      if (this.transferred) throw new Error('InvalidStateError');
      this.transferred = true;
      return { from: this };
    }
  }
  class OffscreenCanvas {
    getContext(type) { return { offscreen: this, type }; }
  }
  const window = {
    requestAnimationFrame(callback) { frames.push(callback); return frames.length; },
    HTMLCanvasElement,
    OffscreenCanvas: offscreen ? OffscreenCanvas : undefined,
  };
  const postMessage = (m) => {
    posted.push(m);
    if (answers) return new Promise((resolve, reject) => answers.push({ resolve, reject }));
    return undefined;
  };
  if (handler) window.webkit = { messageHandlers: { kavoCompositing: { postMessage } } };
  new Function('window', 'HTMLCanvasElement', 'OffscreenCanvas', SCRIPT)(
    window, HTMLCanvasElement, window.OffscreenCanvas);
  const runFrame = () => frames.splice(0).forEach((f) => f(0));
  return { posted, runFrame, HTMLCanvasElement, OffscreenCanvas };
}

test('the first 2D or WebGL context asks after its first picture, two animation frames on', () => {
  for (const type of ['2d', 'webgl', 'webgl2', 'experimental-webgl']) {
    const p = page();
    const canvas = new p.HTMLCanvasElement();
    const options = { antialias: false };
    assert.deepEqual(canvas.getContext(type, options), { canvas, type, options },
                     'the call passes through unchanged');
    assert.deepEqual(p.posted, [], type);
    p.runFrame();
    assert.deepEqual(p.posted, [], type);
    p.runFrame();
    assert.deepEqual(p.posted, [type], type);
  }
});

test('only the first canvas asks, whichever kind and class the later ones are', () => {
  const p = page();
  new p.OffscreenCanvas().getContext('webgl2');
  new p.HTMLCanvasElement().getContext('2d');
  p.runFrame();
  new p.HTMLCanvasElement().getContext('webgl');
  p.runFrame();
  p.runFrame();
  p.runFrame();
  assert.deepEqual(p.posted, ['webgl2']);
});

test('other contexts, and pages without the handler or OffscreenCanvas, are left alone', () => {
  const p = page();
  new p.HTMLCanvasElement().getContext('bitmaprenderer');
  p.runFrame();
  p.runFrame();
  assert.deepEqual(p.posted, []);

  const bare = page({ handler: false });
  const original = bare.HTMLCanvasElement.prototype.getContext;
  assert.equal(new bare.HTMLCanvasElement().getContext('webgl').type, 'webgl');
  assert.equal(bare.HTMLCanvasElement.prototype.getContext, original, 'not wrapped');

  const old = page({ offscreen: false });
  new old.HTMLCanvasElement().getContext('2d');
  old.runFrame();
  old.runFrame();
  assert.deepEqual(old.posted, ['2d']);
});

test('a page that hands a canvas to a worker never asks, and a failed handing changes nothing', () => {
  const p = page();
  const canvas = new p.HTMLCanvasElement();
  assert.deepEqual(canvas.transferControlToOffscreen(), { from: canvas }, 'passed through');
  new p.HTMLCanvasElement().getContext('2d');
  new p.OffscreenCanvas().getContext('webgl');
  for (let i = 0; i < 4; i++) p.runFrame();
  assert.deepEqual(p.posted, []);

  // A context made first, and a canvas handed over before its two frames are up.
  const late = page();
  new late.HTMLCanvasElement().getContext('webgl');
  late.runFrame();
  new late.HTMLCanvasElement().transferControlToOffscreen();
  late.runFrame();
  late.runFrame();
  assert.deepEqual(late.posted, []);

  const failed = page();
  const handed = new failed.HTMLCanvasElement();
  handed.transferred = true;
  assert.throws(() => handed.transferControlToOffscreen(), /InvalidStateError/);
  new failed.HTMLCanvasElement().getContext('webgl');
  failed.runFrame();
  failed.runFrame();
  assert.deepEqual(failed.posted, ['webgl']);
});

test('once the shell has answered, four animation frames on, the page says it is composited', async () => {
  const answers = [];
  const p = page({ answers });
  new p.HTMLCanvasElement().getContext('webgl');
  p.runFrame();
  p.runFrame();
  assert.deepEqual(p.posted, ['webgl']);
  // Frames before the answer are not counted: the engine may not have the change yet.
  for (let i = 0; i < 6; i++) p.runFrame();
  assert.deepEqual(p.posted, ['webgl']);
  answers[0].resolve();
  await new Promise(setImmediate);
  for (let i = 0; i < 3; i++) p.runFrame();
  assert.deepEqual(p.posted, ['webgl']);
  p.runFrame();
  assert.deepEqual(p.posted, ['webgl', 'composited']);
  for (let i = 0; i < 6; i++) p.runFrame();
  assert.equal(answers.length, 2, 'said once');

  // A handler without a reply, or a refused request, leaves it at the request.
  for (const reply of [false, true]) {
    const more = reply ? [] : null;
    const plain = page({ answers: more });
    new plain.HTMLCanvasElement().getContext('2d');
    plain.runFrame();
    plain.runFrame();
    if (more) more[0].reject(new Error('refused'));
    await new Promise(setImmediate);
    for (let i = 0; i < 6; i++) plain.runFrame();
    assert.deepEqual(plain.posted, ['2d'], `reply: ${reply}`);
  }
});
