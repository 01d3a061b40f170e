/* Kavo Dash — start-up, input and the frame loop. */
(function (K) {
  'use strict';

  var W = K.world;
  var canvas = document.getElementById('view');

  var bridge = K.createBridge(window);
  var audio = K.createAudio();
  var ui = K.createUI(document);
  var app = K.createApp({ bridge: bridge, ui: ui, audio: audio });
  var renderer = K.createRenderer(canvas);
  ui.bind(app);
  K.app = app;   // reachable as KavoDash.app when debugging

  function fit() { app.viewW = renderer.resize(); }
  fit();
  window.addEventListener('resize', fit);

  // ---- input ---------------------------------------------------------------
  var held = { left: false, right: false };
  var queued = { lane: 0, dash: false };
  var audioWarm = false;

  function firstGesture() {
    if (audioWarm) return;
    audioWarm = true;
    audio.warm();
  }

  function toggle(name) {
    if (app.overlay === name) app.close(); else app.open(name);
  }

  document.addEventListener('keydown', function (e) {
    // Ctrl/Alt/Meta combinations belong to the app's menu and to text editing.
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    var t = e.target;
    var tag = t && t.tagName;
    var typing = tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || (t && t.isContentEditable);
    firstGesture();

    if (e.key === 'Escape') {
      if (typing) t.blur();
      if (app.overlay) app.close();
      else if (app.phase === 'running') app.pause(true);
      e.preventDefault();
      ui.sync(app);
      return;
    }
    if (typing) return;
    // Inside a panel, Space and Enter press the focused button as usual.
    if (app.overlay && app.overlay !== 'pause' && (tag === 'BUTTON' || t.getAttribute && t.getAttribute('role') === 'button') &&
        (e.key === ' ' || e.key === 'Enter')) return;

    var k = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    switch (k) {
      case 'ArrowUp': case 'w': queued.lane = -1; break;
      case 'ArrowDown': case 's': queued.lane = 1; break;
      case 'ArrowLeft': case 'a': held.left = true; break;
      case 'ArrowRight': case 'd': held.right = true; break;
      case ' ': case 'Enter':
        if (!e.repeat && !app.primary() && app.phase === 'running' && !app.overlay) queued.dash = true;
        break;
      case 'p': app.togglePause(); break;
      case 'm': toggle('map'); break;
      case 'b': toggle('shop'); break;
      case 'h': case '?': toggle('help'); break;
      default: return;
    }
    e.preventDefault();
    var focused = document.activeElement;
    if (focused && focused !== document.body && focused.blur) focused.blur();
    ui.sync(app);
  });

  document.addEventListener('keyup', function (e) {
    var k = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    if (k === 'ArrowLeft' || k === 'a') held.left = false;
    if (k === 'ArrowRight' || k === 'd') held.right = false;
  });
  window.addEventListener('blur', function () { held.left = held.right = false; });

  // Click or tap: above Kavo moves up a lane, below moves down, on Kavo dashes.
  canvas.addEventListener('pointerdown', function (e) {
    firstGesture();
    if (app.overlay) return;
    if (app.primary()) { ui.sync(app); return; }
    if (app.phase !== 'running') return;
    var y = renderer.toWorldY(e.clientY);
    var laneY = W.LANES[app.run.lane];
    if (y < laneY - 85) queued.lane = -1;
    else if (y > laneY + 85) queued.lane = 1;
    else queued.dash = true;
  });
  document.addEventListener('pointerdown', firstGesture, true);

  // ---- commands from the desktop app ------------------------------------------
  var early = (window.KavoGame && Array.isArray(window.KavoGame.queue)) ? window.KavoGame.queue : [];
  window.KavoGame = {
    command: function (word) {
      app.command(word);
      ui.sync(app);
    }
  };

  // ---- frames ------------------------------------------------------------------
  var last = 0;
  var clock = 0;

  function frame(now) {
    var dt = last ? Math.min(0.25, Math.max(0, (now - last) / 1000)) : 0;
    last = now;
    var input = { lane: queued.lane, dash: queued.dash, moveX: (held.right ? 1 : 0) - (held.left ? 1 : 0) };
    queued.lane = 0;
    queued.dash = false;
    var events = app.tick(dt, input);
    if (!app.overlay) clock += dt;
    renderer.onEvents(events, app.state.settings.shake);
    renderer.draw(app, clock, dt);
    ui.sync(app);
    window.requestAnimationFrame(frame);
  }

  // First picture straight away, then tell the app we are ready.
  renderer.draw(app, 0, 0);
  ui.sync(app);
  bridge.log('Kavo Dash demo v' + bridge.appVersion + ' started');
  early.forEach(function (word) { window.KavoGame.command(word); });
  bridge.ready();
  window.requestAnimationFrame(frame);
})(globalThis.KavoDash || (globalThis.KavoDash = {}));
