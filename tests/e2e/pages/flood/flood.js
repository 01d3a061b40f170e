// A page that floods the shell with large saves, as a game gone wrong might: from its load on it
// posts a save of 1 to 4 MiB (JSON text, like the demo game's) every few milliseconds. Its answer
// to "flushSave" is a 1 MiB save marked {"answer": true, "after": <saves sent before it>}, and it
// sends nothing after that answer. It reports as log messages "R <key> <json>":
//   cmd       "<word>"       every command word the shell sends
// Parameters (KAVO_START_QUERY):
//   every=<ms>   time between saves (default 15)
//   max=<MiB>    the largest save (default 4; each save is 1 MiB up to this)
(function () {
  'use strict';
  var params = new URLSearchParams(location.search);
  var every = Number(params.get('every') || 15);
  var MiB = 1024 * 1024;
  var max = Number(params.get('max') || 4) * MiB;

  function post(message) { window.KavoNative.post(message); }
  function report(key, value) {
    post({ cmd: 'log', msg: 'R ' + key + ' ' + JSON.stringify(value) });
  }

  // One long run of text to cut each save's padding from, so that a save costs the page little.
  var pad = 'kavo-dash-'.repeat(Math.ceil(max / 10));
  var sent = 0;
  var timer = null;

  function save(fields, bytes) {
    fields.pad = pad.substring(0, bytes);
    post({ cmd: 'save', json: JSON.stringify(fields) });
  }

  function floodOnce() {
    sent += 1;
    save({ seq: sent }, MiB + Math.floor(Math.random() * (max - MiB)));
  }

  window.KavoGame = {
    command: function (word) {
      report('cmd', word);
      if (word === 'flushSave' && timer !== null) {
        clearInterval(timer);
        timer = null;
        save({ answer: true, after: sent }, MiB);
      }
    }
  };

  post({ cmd: 'ready' });
  timer = setInterval(floodOnce, every);
})();
