/* Kavo Dash — the game's brain: phases, overlays, saving, the shop,
 * and the command words the desktop app sends through KavoGame.command.
 * No page access here; the screen is drawn elsewhere from this object. */
(function (K) {
  'use strict';

  var S = K.state;
  var W = K.world;

  var AUTOSAVE_SECONDS = 30;
  var COUNT_STEP = 0.6;
  var STEP = 1 / 60;                // longest single step of the world
  var MAX_FRAME = 0.25;             // longer gaps (a stalled tab) are not caught up             // seconds per number of the 3-2-1 countdown
  var OVERLAYS = ['pause', 'map', 'settings', 'help', 'shop'];

  function noop() {}

  function createApp(opts) {
    var bridge = opts.bridge;
    var ui = opts.ui || { toast: noop, refresh: noop };
    var audio = opts.audio || { play: noop, music: noop, setVolume: noop, setMusicEnabled: noop };
    var seed = opts.seed || function () { return (Math.random() * 4294967296) >>> 0; };

    var app = {
      state: S.restore(bridge.initialSave()),
      phase: 'title',       // 'title' | 'countdown' | 'running' | 'over'
      run: null,
      overlay: null,        // null or one of OVERLAYS
      welcomeBack: false,   // the pause overlay greets a returning player
      countdown: 0,
      sinceSave: 0,
      lastResult: null,
      mapPick: 1,
      shop: { status: 'idle', label: '' },  // 'idle' | 'asking' | 'priced' | 'offline' | 'checkout'
      viewW: 1600,
      saves: 0
    };
    app.mapPick = app.state.level;

    function changed() { ui.refresh(); }

    function inRun() { return app.phase === 'running' || app.phase === 'countdown'; }

    function applySettings() {
      audio.setVolume(app.state.settings.volume);
      audio.setMusicEnabled(app.state.settings.music);
    }

    function startCountdown() {
      app.phase = 'countdown';
      app.countdown = 3 * COUNT_STEP;
      audio.music(false);
    }

    app.save = function () {
      var live = inRun() && app.run ? app.run.score : undefined;
      bridge.save(S.serialize(app.state, live));
      app.sinceSave = 0;
      app.saves += 1;
    };

    app.open = function (name) {
      if (OVERLAYS.indexOf(name) < 0) return;
      app.overlay = name;
      app.welcomeBack = false;
      audio.music(false);
      if (name === 'map') app.mapPick = app.state.level;
      if (name === 'shop' && app.shop.status !== 'asking' && app.shop.status !== 'checkout') app.askPrice();
      changed();
    };

    // Closing any overlay in the middle of a run gives a short countdown
    // instead of dropping the player straight back into traffic.
    app.close = function () {
      if (!app.overlay) return;
      app.overlay = null;
      app.welcomeBack = false;
      if (inRun()) startCountdown();
      changed();
    };

    // `explicit` is the player's own request (P key, menu); otherwise the app
    // tells us the window went out of view, and an open panel may stay open.
    app.pause = function (explicit) {
      if (app.overlay && app.overlay !== 'pause' && !explicit) {
        ui.toast('Paused');
      } else {
        app.overlay = 'pause';
        app.welcomeBack = false;
      }
      audio.music(false);
      app.save();
      changed();
    };

    app.resume = function () {
      if (app.overlay === 'pause') app.close();
    };

    app.togglePause = function () {
      if (app.overlay === 'pause') app.resume();
      else app.pause(true);
    };

    // The window is back in view. We never throw the player back into a run
    // by surprise: a paused game says hello and waits for Space or a click.
    app.resumeVisible = function () {
      if (app.overlay === 'pause') {
        app.welcomeBack = true;
      } else if (!app.overlay && app.phase === 'running') {
        app.overlay = 'pause';
        app.welcomeBack = true;
        audio.music(false);
      } else {
        ui.toast('Welcome back');
      }
      changed();
    };

    app.newRun = function (level) {
      if (level) app.state.level = Math.min(app.state.unlocked, Math.max(1, level));
      var info = S.levelInfo(app.state.level);
      app.run = W.createRun({
        level: app.state.level,
        meters: info.meters,
        hearts: 3 + app.state.upgrades.helmet,
        magnet: app.state.upgrades.magnet,
        boots: app.state.upgrades.boots,
        seed: seed(),
        viewW: app.viewW
      });
      app.overlay = null;
      app.welcomeBack = false;
      app.lastResult = null;
      app.sinceSave = 0;
      startCountdown();
      changed();
      return info;
    };

    function endRun() {
      var run = app.run;
      var delivered = run.result === 'delivered';
      var booked = S.finishRun(app.state, { score: run.score, level: run.level, delivered: delivered });
      app.lastResult = {
        delivered: delivered,
        level: run.level,
        score: run.score,
        meters: Math.floor(run.meters),
        gems: run.gems,
        bonus: booked.bonus,
        newBest: booked.newBest,
        unlockedNow: booked.unlockedNow
      };
      app.phase = 'over';
      audio.music(false);
      audio.play(delivered ? 'win' : 'hit');
      app.save();
      changed();
    }

    // One frame of play. input as for world.step; returns the world's events
    // so the renderer can throw sparkles around.
    app.tick = function (dt, input) {
      if (app.overlay) return [];
      if (app.phase === 'countdown') {
        app.countdown -= dt;
        if (app.countdown <= 0) {
          app.phase = 'running';
          audio.music(true);
          changed();
        }
        return [];
      }
      if (app.phase !== 'running') return [];
      app.run.viewW = app.viewW;
      // Slow frames are played as several short steps, so collisions stay fair;
      // taps and the dash go into the first one only.
      var ev = [];
      var left = Math.min(dt, MAX_FRAME);
      var first = true;
      do {
        var h = Math.min(left, STEP);
        var part = first ? input : { moveX: input && input.moveX };
        ev = ev.concat(W.step(app.run, h, part));
        left -= h;
        first = false;
      } while (left > 1e-6 && !app.run.over);
      for (var i = 0; i < ev.length; i++) {
        var e = ev[i];
        if (e.type === 'gem') { app.state.gems += 1; audio.play('gem'); }
        else if (e.type === 'dash') audio.play('dash');
        else if (e.type === 'hit' || e.type === 'smash') audio.play('hit');
      }
      if (app.run.over) {
        endRun();
        return ev;
      }
      app.sinceSave += Math.min(dt, MAX_FRAME);
      if (app.sinceSave >= AUTOSAVE_SECONDS) app.save();
      return ev;
    };

    // Space, Enter or a click on the big card: start, restart, resume.
    app.primary = function () {
      if (app.overlay === 'pause') { app.resume(); return true; }
      if (app.overlay) return false;
      if (app.phase === 'title' || app.phase === 'over') { app.newRun(); return true; }
      return false;
    };

    app.countdownNumber = function () {
      return Math.max(1, Math.ceil(app.countdown / COUNT_STEP));
    };

    // ---- map ---------------------------------------------------------------
    app.pickDistrict = function (level) {
      if (level >= 1 && level <= app.state.unlocked) {
        app.mapPick = level;
        changed();
        return true;
      }
      return false;
    };

    app.travel = function () {
      var level = app.mapPick;
      if (level < 1 || level > app.state.unlocked) return;
      app.state.level = level;
      app.save();
      var info = app.newRun(level);
      ui.toast('Off to ' + info.name);
    };

    // ---- shop --------------------------------------------------------------
    app.buy = function (item) {
      var r = S.buy(app.state, item);
      if (r.ok) {
        audio.play('gem');
        app.save();
        if (r.reason === 'bought') ui.toast('Bought!');
      } else if (r.reason === 'gems') {
        ui.toast('Not enough gems');
      }
      changed();
      return r;
    };

    app.askPrice = function () {
      app.shop = { status: 'asking', label: 'Checking price…' };
      bridge.net('GET', '/price?item=' + S.STORE_ITEM.id, null, function (status, text) {
        var p = S.parsePrice(status, text);
        app.shop = { status: p.ok ? 'priced' : 'offline', label: p.label };
        changed();
      });
      changed();
    };

    app.buyPouch = function () {
      if (app.shop.status !== 'priced') {
        if (app.shop.status === 'offline') app.askPrice();
        return;
      }
      var keep = app.shop.label;
      app.shop = { status: 'checkout', label: 'Opening checkout…' };
      var body = JSON.stringify({ item: S.STORE_ITEM.id, courier: app.state.name });
      bridge.net('POST', '/checkout', body, function (status, text) {
        var url = '';
        try {
          var j = JSON.parse(text);
          if (j && typeof j.url === 'string') url = j.url;
        } catch (e) { /* not JSON */ }
        if (status >= 200 && status < 300 && /^https:\/\//i.test(url) && bridge.openURL(url)) {
          ui.toast('Checkout opened in your browser');
          app.shop = { status: 'priced', label: keep };
        } else if (!status) {
          app.shop = { status: 'offline', label: 'Store unavailable offline' };
        } else {
          ui.toast('Checkout failed — try again later');
          app.shop = { status: 'priced', label: keep };
        }
        changed();
      });
      changed();
    };

    // ---- settings ----------------------------------------------------------
    // `commit` is false while a slider is still being dragged.
    app.setSetting = function (key, value, commit) {
      var s = app.state.settings;
      if (key === 'volume') s.volume = Math.min(1, Math.max(0, Number(value) || 0));
      else if (key === 'music' || key === 'shake') s[key] = !!value;
      else return;
      applySettings();
      if (commit !== false) app.save();
      changed();
    };

    app.setName = function (text) {
      var name = S.cleanName(text);
      if (!name || name === app.state.name) return false;
      app.state.name = name;
      app.save();
      ui.toast('Hello, ' + name + '!');
      changed();
      return true;
    };

    app.resetProgress = function () {
      var keep = { name: app.state.name, settings: app.state.settings };
      app.state = S.defaults();
      app.state.name = keep.name;
      app.state.settings = keep.settings;
      app.run = null;
      app.phase = 'title';
      app.lastResult = null;
      app.mapPick = 1;
      app.save();
      ui.toast('Progress reset');
      changed();
    };

    // ---- the desktop app's command words -----------------------------------
    app.command = function (word) {
      switch (word) {
        case 'pause': app.pause(false); break;
        case 'resume-visible': app.resumeVisible(); break;
        case 'togglePause': app.togglePause(); break;
        case 'flushSave':
          app.save();
          ui.toast('Saving…');
          break;
        case 'newGame': {
          var info = app.newRun();
          ui.toast('New run — ' + info.name);
          break;
        }
        case 'openMap': app.open('map'); break;
        case 'help': app.open('help'); break;
        case 'openSettings': app.open('settings'); break;
        default: break;   // words we don't know are not ours to act on
      }
    };

    applySettings();
    return app;
  }

  K.createApp = createApp;
})(globalThis.KavoDash || (globalThis.KavoDash = {}));
