// Runs the debug mode's console script (printed by kavo_bootstrap_print --console) in Node against a
// stand-in for the page's window and console, and checks the log messages it posts to the shell.
// Usage: node --test console.test.js, with KAVO_BOOTSTRAP_PRINT naming the printer.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const test = require('node:test');

const SCRIPT = execFileSync(process.env.KAVO_BOOTSTRAP_PRINT, ['--console']).toString('utf8');
const LEVELS = ['log', 'info', 'warn', 'error', 'debug'];

// Runs the script as the page would and gives the page's console, the messages posted to the
// shell and the calls that reached the console's own methods.
function run({ handler = true } = {}) {
  const posted = [];
  const printed = [];
  const console = {};
  for (const level of LEVELS) console[level] = (...args) => printed.push([level, ...args]);
  const window = handler
    ? { webkit: { messageHandlers: { kavo: { postMessage: (m) => posted.push(m) } } } }
    : {};
  new Function('window', 'console', SCRIPT)(window, console);
  return { console, posted, printed };
}

test('every level reaches the shell and the console alike', () => {
  const { console, posted, printed } = run();
  for (const level of LEVELS) console[level]('hello', level);
  assert.deepEqual(
    posted,
    LEVELS.map((level) => ({ cmd: 'log', level, msg: `hello ${level}` })),
  );
  assert.deepEqual(printed, LEVELS.map((level) => [level, 'hello', level]));
});

test('arguments are joined and formatted the way a console prints them', () => {
  const { console, posted } = run();
  const cycle = {};
  cycle.self = cycle;
  const error = new TypeError('bad move');
  const cases = [
    [['%s has %d lives, %i gems and %f%% luck', 'Ada', '3.9', 7.5, '2.5'],
      'Ada has 3 lives, 7 gems and 2.5% luck'],
    [['%o and %O then %c styled', { a: 1 }, [2], 'color: red'], '{"a":1} and [2] then  styled'],
    [['left over %s %s', 'one'], 'left over one %s'],
    [['extra', { level: 3 }, [1, 'two'], null, 4, true], 'extra {"level":3} [1,"two"] null 4 true'],
    [[undefined, () => 1, Symbol('s'), 10n], 'undefined () => 1 Symbol(s) 10'],
    [[cycle], '[object Object]'],
    [[error], `TypeError: bad move\n${error.stack}`],
    [['%s', 'only a pattern'], 'only a pattern'],
    [['50%'], '50%'],
  ];
  for (const [args] of cases) console.log(...args);
  assert.deepEqual(posted.map((m) => m.msg), cases.map(([, msg]) => msg));
});

test('what the page replaces later does not change its logging', () => {
  const { console, posted } = run();
  const stringify = JSON.stringify;
  JSON.stringify = () => {
    throw new Error('replaced');
  };
  try {
    console.warn({ kept: true });
  } finally {
    JSON.stringify = stringify;
  }
  assert.deepEqual(posted, [{ cmd: 'log', level: 'warn', msg: '{"kept":true}' }]);
});

test('a page without the message handler keeps its console as it is', () => {
  const { console, posted, printed } = run({ handler: false });
  console.log('plain');
  assert.deepEqual(posted, []);
  assert.deepEqual(printed, [['log', 'plain']]);
});
