// Runs the shell's plain-save helper (src/save/plain_save.js) in Node over a table of posted
// values: it takes the "json" text out of a plain save, and gives null for everything whose
// reading through the general path (the value as JSON, parsed again) could differ.
// Usage: node --test plain_save.test.js
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');

const SCRIPT = fs.readFileSync(
  path.join(__dirname, '..', '..', 'src', 'save', 'plain_save.js'), 'utf8');
// The file evaluates to the helper, as in the shell's script context.
const plainSave = (0, eval)(SCRIPT);

const withToJSON = { cmd: 'save', json: '{"a":1}', toJSON() { return { cmd: 'save', json: '{}' }; } };
const inheritedCmd = Object.assign(Object.create({ cmd: 'save' }), { json: '{"a":1}' });
const throwing = { cmd: 'save', get json() { throw new Error('no'); } };

const cases = [
  // [what, posted value, expected text or null]
  ['a plain save', { cmd: 'save', json: '{"level":3}' }, '{"level":3}'],
  ['an empty text', { cmd: 'save', json: '' }, ''],
  ['plain members beside it', { cmd: 'save', json: '{}', v: 2, ok: true, n: null, u: undefined, s: 'x' }, '{}'],
  ['text with paired surrogates', { cmd: 'save', json: '"\uD83D\uDE00"' }, '"\uD83D\uDE00"'],
  ['an unpaired surrogate', { cmd: 'save', json: '"\uD800"' }, null],
  ['another command', { cmd: 'log', json: '{}' }, null],
  ['no command', { json: '{}' }, null],
  ['a command inherited', inheritedCmd, null],
  ['a json member that is not text', { cmd: 'save', json: { a: 1 } }, null],
  ['no json member', { cmd: 'save' }, null],
  ['an object member beside it', { cmd: 'save', json: '{}', extra: { a: 1 } }, null],
  ['an array member beside it', { cmd: 'save', json: '{}', extra: [1] }, null],
  ['its own toJSON', withToJSON, null],
  ['a member that throws', throwing, null],
  ['an array', Object.assign(['x'], { cmd: 'save', json: '{}' }), null],
  ['null', null, null],
  ['a text', 'save', null],
  ['a number', 7, null],
];

test('the helper picks out the text of plain saves only', () => {
  for (const [what, value, expected] of cases) {
    assert.equal(plainSave(value), expected, what);
  }
});

test('a text it picks out is what the general path reads', () => {
  for (const [what, value, expected] of cases) {
    if (expected === null) continue;
    assert.equal(JSON.parse(JSON.stringify(value)).json, plainSave(value), what);
  }
});
