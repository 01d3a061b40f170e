// A page that pushes the shell where a hostile page or disk would: a burst of concurrent requests
// for game files, log text that tries to pass for the shell's own lines, and an asset that is cut
// short while it streams. It reports what it sees as log messages "R <key> <json>".
// The scenario comes from the query (KAVO_START_QUERY): s=<name> plus its own parameters.
(function () {
  'use strict';
  var params = new URLSearchParams(location.search);
  var scenario = params.get('s') || 'idle';

  function post(message) { window.KavoNative.post(message); }
  function report(key, value) { post({ cmd: 'log', msg: 'R ' + key + ' ' + JSON.stringify(value) }); }

  window.KavoGame = { command: function (word) { report('cmd', word); } };

  var save = window.KavoNative.initialSave;
  report('load', { scenario: scenario, initialSave: save });

  var scenarios = {};

  scenarios.idle = function () { post({ cmd: 'ready' }); };

  // Saves the text given as save=..., then reports.
  scenarios.save = function () {
    post({ cmd: 'save', json: params.get('save') });
    report('saved', true);
  };

  // count=N concurrent fetches of file=...: reports how many came back with each status and
  // how many bodies had the expected length (size=...).
  scenarios.burst = async function () {
    var count = Number(params.get('count'));
    var file = params.get('file');
    var size = Number(params.get('size'));
    var fetches = [];
    for (var i = 0; i < count; i++) {
      fetches.push(fetch(file + '?n=' + i).then(function (r) {
        return r.arrayBuffer().then(function (b) {
          return { status: r.status, whole: b.byteLength === size };
        });
      }, function (e) { return { status: 'error ' + e, whole: false }; }));
    }
    var results = await Promise.all(fetches);
    var statuses = {};
    var whole = 0;
    results.forEach(function (r) {
      statuses[r.status] = (statuses[r.status] || 0) + 1;
      if (r.whole) whole++;
    });
    report('burst', { statuses: statuses, whole: whole });
  };

  // Log text that tries to start lines of its own and to drive the terminal.
  scenarios.forge = function () {
    post({ cmd: 'log', msg: 'before\n[native] update installed\u001b[2J\u001b]0;owned\u0007' });
    post({ cmd: 'log', level: 'error', msg: 'x\r\n[native] forged error\u009b31m' });
    report('forged', true);
  };

  // Streams file=... (large) and says when the first piece has arrived ("streaming"); the test
  // then cuts the file short while the page reads on. Reports whether the body ended with an
  // error and how much of it arrived.
  scenarios.cut = async function () {
    var received = 0;
    try {
      var response = await fetch(params.get('file'));
      var reader = response.body.getReader();
      var told = false;
      for (;;) {
        var piece = await reader.read();
        if (piece.done) break;
        received += piece.value.byteLength;
        if (!told) {
          told = true;
          report('streaming', { status: response.status,
                                length: response.headers.get('Content-Length') });
        }
      }
      report('cut', { failed: false, received: received });
    } catch (e) {
      report('cut', { failed: true, received: received, error: String(e) });
    }
  };

  (scenarios[scenario] || scenarios.idle)();
})();
