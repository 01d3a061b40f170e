// Runs the shell's bootstrap script (printed by kavo_bootstrap_print) in Node against a stand-in
// for the page's window and document, and checks what the game would find in window.KavoNative.
// Usage: node --test bootstrap.test.js, with KAVO_BOOTSTRAP_PRINT naming the printer.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const test = require('node:test');

const PRINTER = process.env.KAVO_BOOTSTRAP_PRINT;
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kavo-bootstrap-'));
test.after(() => fs.rmSync(tmp, { recursive: true, force: true }));

// The script for `saveText` (a string written as UTF-8, a Buffer as it is, null for no save).
function scriptFor(saveText, version = '1.4.2', debug = false) {
  const args = [];
  if (saveText === null) {
    args.push('--no-save');
  } else {
    const file = path.join(tmp, 'save.json');
    fs.writeFileSync(file, saveText);
    args.push(file);
  }
  args.push(version);
  if (debug) args.push('--debug');
  return execFileSync(PRINTER, args, { maxBuffer: 64 * 1024 * 1024 }).toString('utf8');
}

// Runs the script as the page would at document start and gives what it left behind.
function run(script) {
  const posted = [];
  const windowListeners = [];
  const documentListeners = [];
  const window = {
    addEventListener: (type) => windowListeners.push(type),
    webkit: { messageHandlers: { kavo: { postMessage: (m) => posted.push(m) } } },
  };
  const document = { addEventListener: (type) => documentListeners.push(type) };
  new Function('window', 'document', script)(window, document);
  return { native: window.KavoNative, posted, windowListeners, documentListeners };
}

test('saves read back equal, whatever characters they hold', () => {
  const big = { blob: 'x'.repeat(5 * 1024 * 1024), tail: '</script>\u2028' };
  const saves = [
    { quotes: 'say "hi" and \'bye\'' },
    { backslashes: 'C:\\games\\kavo\\', escapes: '\\n is not a line feed \\u0041' },
    { html: '</script><script>alert(1)</script><!-- -->' },
    { separators: 'a\u2028b\u2029c', controls: '\u0000\u0001\t\r\n\u001f\u007f' },
    { unicode: 'Grüße, 日本語, 😀', nested: [1, -2.5e10, true, null, { deep: [[[]]] }] },
    big,
    [],
    'just a string',
    42,
  ];
  for (const save of saves) {
    const text = JSON.stringify(save);
    const { native } = run(scriptFor(text));
    assert.deepEqual(native.initialSave, save, text.slice(0, 80));
  }
});

test('the save text is read as written, spacing and escapes included', () => {
  // Escapes and a raw U+2028 in the file itself, as another JSON writer might have left them.
  const text = '{ "a" : "\\u00e9\\"\\\\" ,\n "b":"\u2028</script>" }';
  assert.deepEqual(run(scriptFor(text)).native.initialSave, { a: 'é"\\', b: '\u2028</script>' });
});

test('no save, an empty save and a damaged save give null', () => {
  for (const text of [null, '', '{"level":', 'not json', Buffer.from([0xff, 0xfe, 0x22])]) {
    const { native } = run(scriptFor(text));
    assert.equal(native.initialSave, null, String(text));
  }
});

test('version and platform reach the page, and post goes to the shell', () => {
  const { native, posted } = run(scriptFor(null, '2.0.1 "beta"\n\u2028'));
  assert.equal(native.appVersion, '2.0.1 "beta"\n\u2028');
  assert.equal(native.platform, 'mac');
  native.post({ cmd: 'ready' });
  assert.deepEqual(posted, [{ cmd: 'ready' }]);
});

test('the context menu is turned off outside debug mode only', () => {
  const plain = run(scriptFor(null));
  const debug = run(scriptFor(null, '1.4.2', true));
  assert.deepEqual(plain.documentListeners, ['contextmenu']);
  assert.deepEqual(debug.documentListeners, []);
  for (const r of [plain, debug]) {
    assert.deepEqual(r.windowListeners.sort(), ['error', 'unhandledrejection']);
  }
});
