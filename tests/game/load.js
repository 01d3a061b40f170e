// Loads the game's page-free scripts into a fresh sandbox, the way the page
// loads them (plain scripts sharing one global), so node can exercise them.
'use strict';
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const JS = path.join(__dirname, '..', '..', 'game', 'js');
const CORE = ['state.js', 'world.js', 'bridge.js', 'app.js'];

function load(globals) {
  const timers = [];
  const sandbox = Object.assign({
    console,
    // Timers are collected, not run, so tests decide when "later" happens.
    setTimeout(fn, ms) { timers.push({ fn, ms, live: true }); return timers.length; },
    clearTimeout(id) { if (timers[id - 1]) timers[id - 1].live = false; }
  }, globals || {});
  vm.createContext(sandbox);
  for (const f of CORE) {
    vm.runInContext(fs.readFileSync(path.join(JS, f), 'utf8'), sandbox, { filename: f });
  }
  sandbox.runTimers = function (maxMs) {
    let ran = 0;
    for (const t of timers.slice()) {
      if (t.live && (maxMs === undefined || t.ms <= maxMs)) { t.live = false; t.fn(); ran++; }
    }
    return ran;
  };
  return sandbox;
}

module.exports = { load };
