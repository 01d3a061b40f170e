// The end-to-end tests' game page. It plays the game's part of the bridge and reports what it
// sees as log messages "R <key> <json>", which the tests read from the shell's standard output.
// The scenario comes from the query (KAVO_START_QUERY): s=<name> plus its own parameters.
(function () {
  'use strict';
  var params = new URLSearchParams(location.search);
  var scenario = params.get('s') || 'idle';

  function post(message) { window.KavoNative.post(message); }
  function log(msg, level) {
    var m = { cmd: 'log', msg: msg };
    if (level) m.level = level;
    post(m);
  }
  function report(key, value) { log('R ' + key + ' ' + JSON.stringify(value)); }
  function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }

  // Commands from the shell: every word is reported; scenarios add their own reactions.
  var reactions = {};
  function onCommand(word, fn) { (reactions[word] = reactions[word] || []).push(fn); }
  window.KavoGame = {
    command: function (word) {
      report('cmd', word);
      (reactions[word] || []).forEach(function (fn) { fn(word); });
    }
  };
  window.KavoNet = {
    reply: function (id, status, text) { report('net', { id: id, status: status, text: text }); }
  };

  // The game's answer to the quit handshake: the text given as flush=..., else what the
  // scenario last saved, else a small object.
  var flushValue = params.has('flush') ? params.get('flush') : { flushed: true };
  onCommand('flushSave', function () { post({ cmd: 'save', json: flushValue }); });

  var save = window.KavoNative.initialSave;
  var saveText = save === null ? null : JSON.stringify(save);
  report('load', {
    scenario: scenario,
    platform: window.KavoNative.platform,
    appVersion: window.KavoNative.appVersion,
    href: location.href,
    // A large save is reported by its size and ends, not whole.
    initialSave: saveText !== null && saveText.length > 4096 ? '(large)' : save,
    saveLength: saveText === null ? 0 : saveText.length,
    saveHead: saveText === null ? null : saveText.slice(0, 16),
    saveTail: saveText === null ? null : saveText.slice(-16)
  });

  function waitForResize(limit) {
    return new Promise(function (resolve) {
      var timer = setTimeout(resolve, limit);
      window.addEventListener('resize', function done() {
        window.removeEventListener('resize', done);
        clearTimeout(timer);
        setTimeout(resolve, 400);  // let the window manager finish
      });
    });
  }

  function nested(depth) {
    var value = [];
    for (var i = 0; i < depth; i++) value = [value];
    return value;
  }

  var scenarios = {};

  // Loads, says it is ready, and answers the handshake. With reready=1 it reports "ready" again
  // after the first "pause", as a game that restarts its level would.
  scenarios.idle = function () {
    var again = params.get('reready') === '1';
    onCommand('pause', function () {
      if (!again) return;
      again = false;
      post({ cmd: 'ready' });
    });
    post({ cmd: 'ready' });
  };

  scenarios.bridge = async function () {
    // Bodies that are not bridge messages, or whose value has no JSON form, leave no trace.
    log('M begin');
    log('M begin', 'error');
    post('just text');
    post(42);
    post([1, 2, 3]);
    post({ x: 1 });
    post({ cmd: 5 });
    post({ cmd: null });
    post(null);
    post(true);
    post(undefined);
    post({ cmd: 'log', msg: 'too deep', nested: nested(200000) });
    post(nested(200000));
    log('M end');
    log('M end', 'error');

    post({ cmd: 'log', level: 'WARN', msg: 'low memory' });
    post({ cmd: 'log', msg: 'plain line' });
    post({ cmd: 'log', level: 'info', msg: 'info line' });
    post({ cmd: 'log', level: 'debug', msg: 'debug line' });
    post({ cmd: 'log', level: 'error', msg: 'error line' });
    post({ cmd: 'log', level: 'warning', msg: 'warning line' });
    post({ cmd: 'log', level: 'log' });
    post({ cmd: 'Save' });

    post({ cmd: 'save', json: { level: 2 } });
    post({ cmd: 'save', json: 5 });
    post({ cmd: 'save' });
    post({ cmd: 'save', json: '42' });

    post({ cmd: 'openURL', url: 'https://example.com/opened?a=1' });
    post({ cmd: 'openURL', url: 'HTTPS://example.com/Upper' });
    post({ cmd: 'openURL', url: 'http://example.com/plain' });
    post({ cmd: 'openURL', url: 'mailto:someone@example.com' });
    post({ cmd: 'openURL', url: 42 });

    post({ cmd: 'net', id: 7, method: 'DELETE', path: '/checkout' });

    for (var i = 0; i < 10000; i++) post({ cmd: 'log', msg: 'burst ' + i });
    log('burst done');

    post({ cmd: 'ready' });

    await sleep(300);
    report('size', [window.innerWidth, window.innerHeight]);
    post({ cmd: 'toggleFullscreen' });
    await waitForResize(8000);
    report('fullscreen', [window.innerWidth, window.innerHeight]);
    post({ cmd: 'toggleFullscreen' });
    await waitForResize(8000);
    report('windowed', [window.innerWidth, window.innerHeight]);

    post({ cmd: 'quit' });
  };

  // Writes the save named by write=..., then reports what it posted.
  scenarios.saves = function () {
    var texts = {
      special: JSON.stringify({
        quote: 'say "hi"',
        backslash: 'C:\\games\\kavo',
        script: '</script><script>alert(1)</script>',
        separators: 'line\u2028sep\u2029para',
        unicode: '\u00e9\ud83c\udfae'
      }),
      // One byte over the limit of 5,242,880 bytes, then exactly at it (10 bytes of framing).
      over: '{"big":"' + 'x'.repeat(5242880 - 9) + '"}',
      big: '{"big":"' + 'x'.repeat(5242880 - 10) + '"}'
    };
    var which = params.get('write');
    if (which === 'big') post({ cmd: 'save', json: texts.over });
    if (which) {
      post({ cmd: 'save', json: texts[which] });
      if (!params.has('flush')) flushValue = texts[which];
      report('wrote', which === 'special' ? texts.special : texts[which].length);
    }
    post({ cmd: 'ready' });
  };

  // Each load saves and leaves at once, so the next load shows whether the save came with it:
  // a reload right after a save, a navigation to another address, a save posted by the
  // beforeunload handler, and a text with an unpaired surrogate (which the bridge turns into
  // U+FFFD). The step travels in the save itself.
  scenarios.chain = function () {
    var step = save && typeof save.step === 'number' ? save.step : 0;
    if (step === 0) {
      post({ cmd: 'save', json: JSON.stringify({ step: 1, text: 'reloaded "at once" \u2028' }) });
      location.reload();
    } else if (step === 1) {
      post({ cmd: 'save', json: { step: 2, via: 'object' } });
      location.href = 'index.html?s=chain&moved=1';
    } else if (step === 2) {
      window.addEventListener('beforeunload', function () {
        post({ cmd: 'save', json: '{"step":3}' });
      });
      location.reload();
    } else if (step === 3) {
      post({ cmd: 'save', json: '{"step":4,"lone":"\ud800"}', extra: 1, note: null });
      location.reload();
    } else {
      post({ cmd: 'ready' });
    }
  };

  function hex(bytes) {
    var out = '';
    for (var i = 0; i < bytes.length; i++) out += (bytes[i] < 16 ? '0' : '') + bytes[i].toString(16);
    return out;
  }

  async function fetchCase(name, url, range) {
    var result = { name: name };
    try {
      var response = await fetch(url, range ? { headers: { Range: range } } : {});
      var body = new Uint8Array(await response.arrayBuffer());
      var headers = {};
      response.headers.forEach(function (value, key) { headers[key] = value; });
      result.url = response.url;
      result.status = response.status;
      result.headers = headers;
      result.length = body.length;
      result.hex = hex(body.subarray(0, 512));
      // The whole body, for bodies too long to report byte by byte.
      if (window.crypto && crypto.subtle) {
        result.sha256 = hex(new Uint8Array(await crypto.subtle.digest('SHA-256', body)));
      }
    } catch (e) {
      result.error = String(e);
    }
    report('fetch', result);
  }

  scenarios.scheme = async function () {
    var cases = [
      ['whole', 'data/bytes.bin'],
      ['range', 'data/bytes.bin', 'bytes=100-199'],
      ['suffix', 'data/bytes.bin', 'bytes=-5'],
      ['clamped', 'data/bytes.bin', 'bytes=990-5000'],
      ['unsatisfiable', 'data/bytes.bin', 'bytes=2000-'],
      ['malformed', 'data/bytes.bin', 'items=0-9'],
      ['mp3', 'data/theme.mp3', 'bytes=100-199'],
      ['empty', 'data/empty.bin'],
      ['root', 'kavo://game/'],
      ['folder', 'sub/'],
      ['folder-no-slash', 'sub'],
      ['folder-without-index', 'nodir/'],
      ['traversal', 'kavo://game/%2E%2E/secret.txt'],
      ['traversal-deep', 'kavo://game/sub/%2e%2e/%2e%2e/secret.txt'],
      ['traversal-slash', 'kavo://game/..%2Fsecret.txt'],
      ['missing', 'data/missing.png'],
      ['query', 'data/bytes.bin?v=3#top', 'bytes=0-3'],
      // Long enough that the engine reads the body in many pieces.
      ['large', 'data/large.bin'],
      ['large-range', 'data/large.bin', 'bytes=70001-250000']
    ];
    for (var i = 0; i < cases.length; i++) await fetchCase.apply(null, cases[i]);
    // A broken image in the document is reported by the bootstrap script's error forwarding.
    var img = document.createElement('img');
    img.src = 'img/missing.png';
    document.body.appendChild(img);
    post({ cmd: 'ready' });
  };

  // One step at a time, a link covers the whole page; the test clicks it and the page goes on.
  scenarios.nav = function () {
    var steps = [
      { name: 'https-link', href: 'https://example.org/clicked' },
      { name: 'http-link', href: 'http://example.org/plain' },
      { name: 'blank-https', href: 'https://example.org/blank', target: '_blank' },
      { name: 'blank-kavo', href: 'kavo://game/index.html?s=other', target: '_blank' },
      { name: 'window-open', href: '#', open: 'https://example.org/popup' }
    ];
    var at = 0;
    var link = document.createElement('a');
    link.id = 'target';
    link.textContent = 'step';
    document.body.appendChild(link);
    link.addEventListener('click', function (e) {
      var step = steps[at];
      report('clicked', step.name);
      if (step.open) {
        e.preventDefault();
        window.open(step.open);
      }
      setTimeout(next, 1200);
    });
    function arm() {
      var step = steps[at];
      link.href = step.href;
      if (step.target) link.target = step.target; else link.removeAttribute('target');
      report('armed', step.name);
    }
    async function next() {
      at++;
      if (at < steps.length) { arm(); return; }
      link.remove();
      // Not a link activation: cancelled, and nothing opens.
      location.href = 'https://example.org/assigned';
      await sleep(1000);
      // Game-internal schemes load inside the view.
      var frames = [
        ['data', 'data:text/html,<script>parent.postMessage("data frame", "*")</script>'],
        ['about', 'about:blank'],
        ['blob', URL.createObjectURL(new Blob(['<p>blob</p>'], { type: 'text/html' }))]];
      for (var i = 0; i < frames.length; i++) {
        var frame = document.createElement('iframe');
        var loaded = new Promise(function (r) { frame.onload = r; });
        // A data: document has an opaque origin; it says hello instead of being looked into.
        var greeted = new Promise(function (r) {
          window.addEventListener('message', function (e) { r(e.data); }, { once: true });
        });
        frame.src = frames[i][1];
        document.body.appendChild(frame);
        var where = null;
        if (frames[i][0] === 'data') {
          where = await Promise.race([greeted, sleep(5000)]);
        } else {
          await Promise.race([loaded, sleep(5000)]);
          try { where = frame.contentWindow.location.href; } catch (e) { where = 'opaque'; }
        }
        report('frame', { kind: frames[i][0], location: where });
      }
      report('alive', location.href);
      // A load that fails before anything arrives (a revoked blob) is logged; the page stays.
      var gone = URL.createObjectURL(new Blob(['gone'], { type: 'text/html' }));
      URL.revokeObjectURL(gone);
      location.href = gone;
      await sleep(1500);
      report('stayed', location.href);
      location.href = 'kavo://game/index.html?s=idle&after=nav';
    }
    arm();
    post({ cmd: 'ready' });
  };

  scenarios.media = function () {
    location.replace('media.html' + location.search);
  };

  var run = scenarios[scenario];
  if (run) {
    Promise.resolve().then(run).catch(function (e) { log('probe failed: ' + e, 'error'); });
  }
})();
