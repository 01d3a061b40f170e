/* Kavo Dash — the HTML side of the screen: HUD, cards, panels and toasts.
 * sync(app) is called every frame and only touches what changed. */
(function (K) {
  'use strict';

  var S = K.state;
  var W = K.world;

  // District spots on the map, in the map's own 1000 x 520 units.
  var SPOTS = [[120, 380], [290, 250], [450, 360], [610, 210], [760, 330], [890, 150]];

  function createUI(doc) {
    var $ = function (id) { return doc.getElementById(id); };
    var els = {
      hud: $('hud'), district: $('hud-district'), meters: $('hud-meters'), progress: $('hud-progress'),
      score: $('hud-score'), gems: $('hud-gems'), hearts: $('hud-hearts'),
      dashbar: $('dashbar'), dashFill: $('dash-fill'), toolbar: $('toolbar'),
      card: $('card'), countdown: $('countdown'), toasts: $('toasts'),
      pauseTitle: $('pause-title'), pauseText: $('pause-text'),
      mapSvg: $('map-svg'), mapName: $('map-name'), mapBlurb: $('map-blurb'), mapGo: $('map-go'),
      name: $('set-name'), volume: $('set-volume'), volumeValue: $('set-volume-value'),
      music: $('set-music'), shake: $('set-shake'), reset: $('set-reset'),
      shopGems: $('shop-gems'), shopList: $('shop-list'), shopSkins: $('shop-skins'),
      pouchStatus: $('pouch-status'), pouchBuy: $('pouch-buy')
    };
    var overlays = {
      pause: $('ov-pause'), map: $('ov-map'), settings: $('ov-settings'), help: $('ov-help'), shop: $('ov-shop')
    };
    var shown = {};       // last value written per key, so unchanged text is left alone
    var dirty = true;
    var app = null;
    var resetArmed = 0;
    var scheduled = false;

    function set(key, el, prop, value) {
      if (shown[key] === value) return;
      shown[key] = value;
      el[prop] = value;
    }

    function esc(s) {
      return String(s).replace(/[&<>"']/g, function (c) {
        return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
      });
    }

    function toast(text) {
      var t = doc.createElement('div');
      t.className = 'toast';
      t.textContent = text;
      els.toasts.appendChild(t);
      while (els.toasts.children.length > 3) els.toasts.removeChild(els.toasts.firstChild);
      setTimeout(function () { t.classList.add('out'); }, 1900);
      setTimeout(function () { if (t.parentNode) t.parentNode.removeChild(t); }, 2400);
    }

    // ---- cards ---------------------------------------------------------------
    function titleCard(a) {
      var info = S.levelInfo(a.state.level);
      return '<img class="hero" src="img/courier.svg" alt="">' +
        '<div class="logo">KAVO<span>DASH</span></div>' +
        '<p class="tag">Courier of the Six Districts</p>' +
        '<p>Next drop-off: <b>' + esc(info.name) + '</b> · ' + info.meters + ' m</p>' +
        '<div class="row center"><button type="button" class="primary big" data-act="start">Dash off <kbd>Space</kbd></button></div>' +
        '<p class="muted small">' + esc(a.state.name) + ' · best ' + a.state.best + ' · ' + a.state.delivered + ' deliveries</p>';
    }

    function overCard(a) {
      var r = a.lastResult;
      var info = S.levelInfo(r.level);
      var html = '<h2 class="' + (r.delivered ? 'win' : 'lose') + '">' + (r.delivered ? 'Delivered!' : 'Parcel dropped') + '</h2>' +
        '<p class="muted">' + esc(info.name) + ' · ' + r.meters + ' m</p>' +
        '<div class="stats">' +
        '<div><span>Score</span><b>' + r.score + '</b>' + (r.newBest ? '<em>New best!</em>' : '') + '</div>' +
        '<div><span>Gems</span><b>' + r.gems + '</b>' + (r.bonus ? '<em>+' + r.bonus + ' bonus</em>' : '') + '</div>' +
        '<div><span>Best</span><b>' + a.state.best + '</b></div>' +
        '</div>';
      if (r.unlockedNow) html += '<p class="unlock">' + esc(S.levelInfo(r.unlockedNow).name) + ' is open on the map!</p>';
      html += '<div class="row center">' +
        '<button type="button" class="primary big" data-act="start">' + (r.delivered ? 'Next run' : 'Try again') + ' <kbd>Space</kbd></button>' +
        '<button type="button" data-act="map">Map</button><button type="button" data-act="shop">Shop</button></div>';
      return html;
    }

    // ---- map -------------------------------------------------------------------
    function buildMap() {
      var d = 'M' + SPOTS.map(function (p) { return p[0] + ' ' + p[1]; }).join(' L');
      var html =
        '<path class="land" d="M30 470 C60 330 40 210 150 150 C260 80 380 130 470 90 C580 40 700 60 800 40 C900 20 980 80 975 200 C970 330 990 420 900 480 C760 510 600 470 470 500 C330 520 160 510 30 470 Z"/>' +
        '<path class="river" d="M360 510 C380 420 330 330 380 260 C420 200 520 180 540 110 C550 70 530 40 560 20"/>' +
        '<path class="route" d="' + d + '"/>';
      SPOTS.forEach(function (p, i) {
        var info = S.LEVELS[i];
        html += '<g class="spot" data-level="' + (i + 1) + '" tabindex="0" role="button" aria-label="' + esc(info.name) + '" transform="translate(' + p[0] + ' ' + p[1] + ')">' +
          '<circle class="halo" r="34"/>' +
          '<circle class="dot" r="22" style="--hue:' + info.hue + '"/>' +
          '<text class="num" y="8">' + (i + 1) + '</text>' +
          '<g class="lock"><path d="M-6 -3 v-5 a6 6 0 0 1 12 0 v5"/><rect x="-9" y="-3" width="18" height="13" rx="2"/></g>' +
          '<text class="name" y="58">' + esc(info.name) + '</text></g>';
      });
      els.mapSvg.innerHTML = html;
    }

    function syncMap(a) {
      var spots = els.mapSvg.querySelectorAll('.spot');
      for (var i = 0; i < spots.length; i++) {
        var level = i + 1;
        spots[i].classList.toggle('locked', level > a.state.unlocked);
        spots[i].classList.toggle('picked', level === a.mapPick);
        spots[i].classList.toggle('current', level === a.state.level);
      }
      var info = S.levelInfo(a.mapPick);
      els.mapName.textContent = a.mapPick + '. ' + info.name;
      els.mapBlurb.textContent = info.blurb + ' Route: ' + info.meters + ' m.';
      els.mapGo.textContent = 'Start delivery to ' + info.name;
    }

    // ---- shop --------------------------------------------------------------------
    function syncShop(a) {
      els.shopGems.textContent = a.state.gems;
      var html = '';
      S.UPGRADE_IDS.forEach(function (id) {
        var u = S.UPGRADES[id];
        var have = a.state.upgrades[id];
        var cost = S.upgradeCost(a.state, id);
        var pips = '';
        for (var i = 0; i < u.costs.length; i++) pips += '<i class="' + (i < have ? 'on' : '') + '"></i>';
        html += '<div class="item"><div><b>' + esc(u.name) + '</b> <span class="pips">' + pips + '</span>' +
          '<div class="muted small">' + esc(u.desc) + '</div></div>' +
          (cost === null ? '<button type="button" disabled>Maxed</button>' :
            '<button type="button" data-buy="' + id + '"' + (a.state.gems < cost ? ' class="short"' : '') + '>' +
            '<img src="img/gem.svg" alt="">' + cost + '</button>') + '</div>';
      });
      els.shopList.innerHTML = html;
      var skins = '';
      S.SKINS.forEach(function (s) {
        var owned = a.state.skins.indexOf(s.id) >= 0;
        var worn = a.state.skin === s.id;
        skins += '<button type="button" class="skin' + (worn ? ' worn' : '') + '" data-buy="skin:' + s.id + '" style="--skin:' + s.color + '">' +
          '<span class="swatch"></span>' + esc(s.name) +
          '<small>' + (worn ? 'Wearing' : owned ? 'Wear' : '◆ ' + s.cost) + '</small></button>';
      });
      els.shopSkins.innerHTML = skins;
      els.pouchStatus.textContent = a.shop.label;
      els.pouchStatus.classList.toggle('offline', a.shop.status === 'offline');
      els.pouchBuy.disabled = a.shop.status !== 'priced' && a.shop.status !== 'offline';
      els.pouchBuy.textContent = a.shop.status === 'offline' ? 'Retry' : 'Buy';
    }

    // ---- settings ------------------------------------------------------------------
    function syncSettings(a) {
      if (doc.activeElement !== els.name) els.name.value = a.state.name;
      if (doc.activeElement !== els.volume) els.volume.value = Math.round(a.state.settings.volume * 100);
      els.volumeValue.textContent = Math.round(a.state.settings.volume * 100);
      els.music.checked = a.state.settings.music;
      els.shake.checked = a.state.settings.shake;
      if (resetArmed && Date.now() > resetArmed) disarmReset();
    }

    function disarmReset() {
      resetArmed = 0;
      els.reset.textContent = 'Reset progress';
      els.reset.classList.remove('armed');
    }

    // ---- every frame ---------------------------------------------------------------
    function sync(a) {
      var run = a.run;
      var inRun = run && a.phase !== 'title';
      var level = inRun ? run.level : a.state.level;
      var info = S.levelInfo(level);
      set('district', els.district, 'textContent', info.name);
      var meters = inRun ? Math.min(run.goal, Math.floor(run.meters)) : 0;
      set('meters', els.meters, 'textContent', meters + ' / ' + info.meters + ' m');
      set('progress', els.progress.style, 'width', (100 * meters / info.meters).toFixed(1) + '%');
      set('score', els.score, 'textContent', String(inRun ? run.score : a.state.best));
      set('scoreLabel', els.score.previousElementSibling, 'textContent', inRun ? 'Score' : 'Best');
      set('gems', els.gems, 'textContent', String(a.state.gems));
      var hearts = inRun ? run.hearts : 3 + a.state.upgrades.helmet;
      var maxHearts = inRun ? run.maxHearts : hearts;
      var h = '';
      for (var i = 0; i < maxHearts; i++) h += i < hearts ? '♥' : '♡';
      set('hearts', els.hearts, 'textContent', h);
      var ready = inRun ? 1 - run.dashCd / (run.dashCdMax + W.DASH_TIME) : 1;
      set('dash', els.dashFill.style, 'width', Math.round(100 * ready) + '%');
      set('dashReady', els.dashbar, 'className', 'dashbar' + (ready >= 1 ? ' ready' : '') + (inRun && run.dashT > 0 ? ' active' : ''));

      var showCard = !a.overlay && (a.phase === 'title' || a.phase === 'over');
      set('cardHidden', els.card, 'hidden', !showCard);
      var cardKind = showCard ? a.phase + ':' + (a.lastResult ? a.lastResult.score : '') : '';
      if (showCard && (dirty || shown.cardKind !== cardKind)) {
        els.card.innerHTML = a.phase === 'over' && a.lastResult ? overCard(a) : titleCard(a);
        els.card.className = 'card ' + a.phase;
        shown.cardKind = cardKind;
      }
      var showCount = !a.overlay && a.phase === 'countdown';
      set('countHidden', els.countdown, 'hidden', !showCount);
      if (showCount) set('count', els.countdown, 'textContent', String(a.countdownNumber()));

      Object.keys(overlays).forEach(function (name) {
        set('ov-' + name, overlays[name], 'hidden', a.overlay !== name);
      });
      set('pauseTitle', els.pauseTitle, 'textContent', a.welcomeBack ? 'Welcome back' : 'Paused');
      set('pauseText', els.pauseText, 'innerHTML', a.welcomeBack ?
        'Press <kbd>Space</kbd> / click to resume.' :
        'Your parcel is safe. Press <kbd>Space</kbd>, <kbd>P</kbd> or click to carry on.');
      set('pauseClass', overlays.pause, 'className', 'overlay' + (a.welcomeBack ? ' welcome' : ''));
      doc.body.classList.toggle('running', a.phase === 'running' && !a.overlay);

      if (dirty) {
        if (a.overlay === 'map') syncMap(a);
        if (a.overlay === 'shop') syncShop(a);
        if (a.overlay === 'settings') syncSettings(a);
        dirty = false;
      }
    }

    // ---- wiring ------------------------------------------------------------------
    function act(name, el) {
      switch (name) {
        case 'start': app.primary(); break;
        case 'resume': app.resume(); break;
        case 'newrun': app.newRun(); break;
        case 'close': app.close(); break;
        case 'pause': app.togglePause(); break;
        case 'map': case 'shop': case 'settings': case 'help':
          if (app.overlay === name) app.close(); else app.open(name);
          break;
        case 'travel': app.travel(); break;
        case 'pouch': app.buyPouch(); break;
        case 'reset':
          if (resetArmed && Date.now() <= resetArmed) {
            disarmReset();
            app.resetProgress();
          } else {
            resetArmed = Date.now() + 3000;
            el.textContent = 'Click again to reset';
            el.classList.add('armed');
          }
          break;
        default: return;
      }
      dirty = true;
      sync(app);
    }

    function bind(a) {
      app = a;
      buildMap();

      doc.addEventListener('click', function (e) {
        var t = e.target;
        var buy = t.closest && t.closest('[data-buy]');
        if (buy) { app.buy(buy.getAttribute('data-buy')); return; }
        var btn = t.closest && t.closest('[data-act]');
        if (btn) { act(btn.getAttribute('data-act'), btn); return; }
        var spot = t.closest && t.closest('.spot');
        if (spot) { app.pickDistrict(Number(spot.getAttribute('data-level'))); return; }
        // A click anywhere on the pause screen carries on; outside a panel closes it.
        if (t === overlays.pause || (app.overlay === 'pause' && t.closest && t.closest('#ov-pause'))) { act('resume'); return; }
        if (t.classList && t.classList.contains('overlay')) act('close');
      });
      els.mapSvg.addEventListener('dblclick', function (e) {
        var spot = e.target.closest && e.target.closest('.spot');
        if (spot && app.pickDistrict(Number(spot.getAttribute('data-level')))) act('travel');
      });
      els.mapSvg.addEventListener('keydown', function (e) {
        var spot = e.target.closest && e.target.closest('.spot');
        if (spot && (e.key === 'Enter' || e.key === ' ')) {
          e.preventDefault();
          e.stopPropagation();
          app.pickDistrict(Number(spot.getAttribute('data-level')));
        }
      });
      // Toolbar buttons should not keep keyboard focus, or Space would press them again.
      els.toolbar.addEventListener('mousedown', function (e) { e.preventDefault(); });

      els.volume.addEventListener('input', function () { app.setSetting('volume', els.volume.value / 100, false); });
      els.volume.addEventListener('change', function () { app.setSetting('volume', els.volume.value / 100, true); });
      els.music.addEventListener('change', function () { app.setSetting('music', els.music.checked); });
      els.shake.addEventListener('change', function () { app.setSetting('shake', els.shake.checked); });
      els.name.addEventListener('change', function () {
        if (!app.setName(els.name.value)) els.name.value = app.state.name;
      });
      els.name.addEventListener('keydown', function (e) {
        if (e.key === 'Enter') els.name.blur();
      });
    }

    return {
      toast: toast,
      // Changes that arrive between frames (store replies, commands while the
      // window is hidden) show up without waiting for the next frame.
      refresh: function () {
        dirty = true;
        if (scheduled || !app) return;
        scheduled = true;
        setTimeout(function () { scheduled = false; sync(app); }, 0);
      },
      sync: sync,
      bind: bind
    };
  }

  K.createUI = createUI;
})(globalThis.KavoDash || (globalThis.KavoDash = {}));
