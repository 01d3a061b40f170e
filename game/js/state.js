/* Kavo Dash — progress: districts, shop catalogue, and the saved state.
 * Pure data and rules; nothing here touches the page. */
(function (K) {
  'use strict';

  var SAVE_VERSION = 1;
  var NAME_MAX = 16;

  // The six districts of the delivery route, in the order they unlock.
  var LEVELS = [
    { name: 'Harbor Row',     meters: 500,  hue: 200, blurb: 'Foggy piers, fish crates and a very patient ferry.' },
    { name: 'Lantern Market', meters: 650,  hue: 32,  blurb: 'Stalls everywhere. Mind the melon carts.' },
    { name: 'Copper Heights', meters: 800,  hue: 18,  blurb: 'Steep roofs, steeper streets, copper gems galore.' },
    { name: 'Mistway Bridge', meters: 950,  hue: 170, blurb: 'Three lanes, one bridge, zero railings.' },
    { name: 'Old Depot',      meters: 1100, hue: 280, blurb: 'Abandoned trains still hold a few surprises.' },
    { name: 'Skyline Loop',   meters: 1300, hue: 320, blurb: 'The last drop-off, high above the city lights.' }
  ];

  // Upgrades bought with gems; each level costs the next number in the list.
  var UPGRADES = {
    helmet: { name: 'Spare Helmet', desc: '+1 heart every run', costs: [40, 90] },
    magnet: { name: 'Gem Magnet',   desc: 'Pulls nearby gems to you', costs: [30, 60, 120] },
    boots:  { name: 'Quick Boots',  desc: 'Dash recharges faster', costs: [35, 70, 140] }
  };
  var UPGRADE_IDS = ['helmet', 'magnet', 'boots'];

  var SKINS = [
    { id: 'ember', name: 'Ember', color: '#FF7A45', cost: 0 },
    { id: 'tide',  name: 'Tide',  color: '#35D0BA', cost: 25 },
    { id: 'plum',  name: 'Plum',  color: '#A77BFF', cost: 50 }
  ];

  // The one item sold for real money; its price comes from the store.
  var STORE_ITEM = { id: 'kavo.gems.450', name: 'Gem Pouch', amount: 450 };

  function defaults() {
    return {
      v: SAVE_VERSION,
      name: 'Kavo',
      level: 1,
      unlocked: 1,
      gems: 0,
      best: 0,
      runs: 0,
      delivered: 0,
      upgrades: { helmet: 0, magnet: 0, boots: 0 },
      skins: ['ember'],
      skin: 'ember',
      settings: { volume: 0.7, music: true, shake: true }
    };
  }

  function isObject(x) {
    return x !== null && typeof x === 'object' && !Array.isArray(x);
  }

  function int(x, lo, hi, fallback) {
    if (typeof x !== 'number' || !isFinite(x)) return fallback;
    x = Math.floor(x);
    return x < lo ? lo : x > hi ? hi : x;
  }

  function cleanName(x) {
    if (typeof x !== 'string') return null;
    var s = x.replace(/[\u0000-\u001f\u007f]/g, '').trim();
    // Cut by code points so an emoji is never split in half.
    s = Array.from(s).slice(0, NAME_MAX).join('');
    return s.length ? s : null;
  }

  function findSkin(id) {
    for (var i = 0; i < SKINS.length; i++) if (SKINS[i].id === id) return SKINS[i];
    return null;
  }

  // Turns whatever the shell handed us (null, an old save, a hand-edited one)
  // into a complete, sane state. Anything odd falls back to its default.
  function restore(save) {
    var s = defaults();
    if (!isObject(save)) return s;
    var big = 1e9;
    s.name = cleanName(save.name) || s.name;
    s.unlocked = int(save.unlocked, 1, LEVELS.length, 1);
    s.level = int(save.level, 1, s.unlocked, 1);
    s.gems = int(save.gems, 0, big, 0);
    s.best = int(save.best, 0, big, 0);
    s.runs = int(save.runs, 0, big, 0);
    s.delivered = int(save.delivered, 0, big, 0);
    if (isObject(save.upgrades)) {
      UPGRADE_IDS.forEach(function (id) {
        s.upgrades[id] = int(save.upgrades[id], 0, UPGRADES[id].costs.length, 0);
      });
    }
    if (Array.isArray(save.skins)) {
      save.skins.forEach(function (id) {
        if (findSkin(id) && s.skins.indexOf(id) < 0) s.skins.push(id);
      });
    }
    if (typeof save.skin === 'string' && s.skins.indexOf(save.skin) >= 0) s.skin = save.skin;
    if (isObject(save.settings)) {
      var v = save.settings.volume;
      if (typeof v === 'number' && isFinite(v)) s.settings.volume = Math.min(1, Math.max(0, v));
      if (typeof save.settings.music === 'boolean') s.settings.music = save.settings.music;
      if (typeof save.settings.shake === 'boolean') s.settings.shake = save.settings.shake;
    }
    return s;
  }

  // The JSON text we hand to the shell. `liveScore` is the score of a run
  // still in progress, so a save taken mid-run keeps the best score so far.
  function serialize(state, liveScore) {
    var out = restore(state);
    if (typeof liveScore === 'number' && liveScore > out.best) out.best = Math.floor(liveScore);
    out.savedAt = new Date().toISOString();
    return JSON.stringify(out);
  }

  function levelInfo(level) {
    return LEVELS[Math.min(LEVELS.length, Math.max(1, level)) - 1];
  }

  function upgradeCost(state, id) {
    var u = UPGRADES[id];
    if (!u) return null;
    var have = state.upgrades[id] || 0;
    return have < u.costs.length ? u.costs[have] : null;
  }

  // Buys an upgrade ('helmet'), or a skin ('skin:tide'), or selects an owned skin.
  // Returns { ok, reason } and changes the state only when ok.
  function buy(state, item) {
    if (item.indexOf('skin:') === 0) {
      var skin = findSkin(item.slice(5));
      if (!skin) return { ok: false, reason: 'unknown' };
      if (state.skins.indexOf(skin.id) >= 0) {
        state.skin = skin.id;
        return { ok: true, reason: 'equipped' };
      }
      if (state.gems < skin.cost) return { ok: false, reason: 'gems' };
      state.gems -= skin.cost;
      state.skins.push(skin.id);
      state.skin = skin.id;
      return { ok: true, reason: 'bought' };
    }
    var cost = upgradeCost(state, item);
    if (cost === null) return { ok: false, reason: UPGRADES[item] ? 'maxed' : 'unknown' };
    if (state.gems < cost) return { ok: false, reason: 'gems' };
    state.gems -= cost;
    state.upgrades[item] += 1;
    return { ok: true, reason: 'bought' };
  }

  // Books a finished run into the state. Gems picked up during the run were
  // credited as they were collected; a delivery adds a bonus on top.
  function finishRun(state, run) {
    var out = { newBest: false, unlockedNow: 0, bonus: 0 };
    state.runs += 1;
    if (run.score > state.best) {
      state.best = Math.floor(run.score);
      out.newBest = true;
    }
    if (run.delivered) {
      state.delivered += 1;
      out.bonus = 10 * run.level;
      state.gems += out.bonus;
      if (run.level >= state.unlocked && run.level < LEVELS.length) {
        state.unlocked = run.level + 1;
        out.unlockedNow = state.unlocked;
      }
      if (run.level < state.unlocked) state.level = run.level + 1;
    }
    return out;
  }

  // Makes sense of the store's answer to a price question.
  function parsePrice(status, text) {
    if (!status) return { ok: false, label: 'Store unavailable offline' };
    if (status < 200 || status > 299) return { ok: false, label: 'Store error (' + status + ')' };
    var label = '';
    try {
      var j = JSON.parse(text);
      if (isObject(j)) {
        if (typeof j.display === 'string') label = j.display;
        else if (typeof j.price === 'string') label = j.price;
        else if (typeof j.price === 'number') label = j.price.toFixed(2) + (typeof j.currency === 'string' ? ' ' + j.currency : '');
      } else if (typeof j === 'string' || typeof j === 'number') {
        label = String(j);
      }
    } catch (e) {
      label = String(text || '');
    }
    label = label.replace(/\s+/g, ' ').trim().slice(0, 24);
    return label ? { ok: true, label: label } : { ok: false, label: 'Price unavailable' };
  }

  K.state = {
    LEVELS: LEVELS,
    UPGRADES: UPGRADES,
    UPGRADE_IDS: UPGRADE_IDS,
    SKINS: SKINS,
    STORE_ITEM: STORE_ITEM,
    NAME_MAX: NAME_MAX,
    defaults: defaults,
    restore: restore,
    serialize: serialize,
    cleanName: cleanName,
    findSkin: findSkin,
    levelInfo: levelInfo,
    upgradeCost: upgradeCost,
    buy: buy,
    finishRun: finishRun,
    parsePrice: parsePrice
  };
})(globalThis.KavoDash || (globalThis.KavoDash = {}));
