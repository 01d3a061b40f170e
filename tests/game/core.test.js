// Checks of the game's rules without a page: node --test game/tests
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { load } = require('./load');

// Values made inside the sandbox have the sandbox's prototypes; compare as JSON.
const plain = (x) => JSON.parse(JSON.stringify(x));

function fakeNative(initialSave) {
  const posts = [];
  return {
    posts,
    native: { platform: 'linux', appVersion: '0.3.1', initialSave, post: (m) => posts.push(plain(m)) }
  };
}

// ---- saved state ------------------------------------------------------------

test('restore: anything that is not a save object starts a new game', () => {
  const K = load().KavoDash;
  const fresh = plain(K.state.defaults());
  for (const input of [null, undefined, 42, 'save', [1, 2], true]) {
    assert.deepEqual(plain(K.state.restore(input)), fresh, String(input));
  }
});

test('restore: odd fields fall back or are clamped, good ones are kept', () => {
  const K = load().KavoDash;
  const cases = [
    [{ gems: -5 }, 'gems', 0],
    [{ gems: 12.9 }, 'gems', 12],
    [{ gems: '100' }, 'gems', 0],
    [{ unlocked: 99 }, 'unlocked', 6],
    [{ unlocked: 3, level: 5 }, 'level', 3],          // cannot stand in a locked district
    [{ unlocked: 4, level: 4 }, 'level', 4],
    [{ name: '  Mira  ' }, 'name', 'Mira'],
    [{ name: '' }, 'name', 'Kavo'],
    [{ name: 'a\u0000b' }, 'name', 'ab'],
    [{ name: '🚀'.repeat(20) }, 'name', '🚀'.repeat(16)],
    [{ skin: 'plum' }, 'skin', 'ember'],              // not owned
    [{ skins: ['plum', 'ghost'], skin: 'plum' }, 'skin', 'plum'],
    [{ upgrades: { magnet: 9 } }, 'upgrades', { helmet: 0, magnet: 3, boots: 0 }],
    [{ settings: { volume: 7, music: 'no' } }, 'settings', { volume: 1, music: true, shake: true }],
    [{ settings: { volume: 0.25, music: false, shake: false } }, 'settings', { volume: 0.25, music: false, shake: false }]
  ];
  for (const [save, key, want] of cases) {
    assert.deepEqual(plain(K.state.restore(save)[key]), want, JSON.stringify(save));
  }
});

test('serialize then restore gives the same progress back', () => {
  const K = load().KavoDash;
  const s = K.state.restore({ name: 'Zo "quote" </script>', level: 2, unlocked: 3, gems: 77, best: 900,
    upgrades: { helmet: 1, magnet: 2, boots: 0 }, skins: ['ember', 'tide'], skin: 'tide',
    settings: { volume: 0.3, music: false, shake: true } });
  const text = K.state.serialize(s);
  const back = JSON.parse(text);
  assert.equal(typeof back.savedAt, 'string');
  delete back.savedAt;
  assert.deepEqual(back, plain(s));
  assert.equal(JSON.parse(K.state.serialize(s, 1234)).best, 1234, 'a live score beats the stored best');
  assert.equal(JSON.parse(K.state.serialize(s, 10)).best, 900);
});

test('shop: buying needs gems, stops at the top level, skins are bought once', () => {
  const K = load().KavoDash;
  const s = K.state.restore({ gems: 100 });
  assert.equal(K.state.buy(s, 'helmet').ok, true);      // 40
  assert.equal(s.gems, 60);
  assert.equal(K.state.buy(s, 'helmet').reason, 'gems'); // 90 > 60
  assert.equal(s.upgrades.helmet, 1);
  s.gems = 1000;
  assert.equal(K.state.buy(s, 'helmet').ok, true);
  assert.equal(K.state.buy(s, 'helmet').reason, 'maxed');
  assert.equal(K.state.buy(s, 'rocket').reason, 'unknown');
  const g = s.gems;
  assert.equal(K.state.buy(s, 'skin:plum').reason, 'bought');
  assert.equal(s.gems, g - 50);
  assert.equal(K.state.buy(s, 'skin:ember').reason, 'equipped');
  assert.equal(K.state.buy(s, 'skin:plum').reason, 'equipped');
  assert.equal(s.gems, g - 50, 'owned skins are free to wear');
  assert.equal(s.skin, 'plum');
});

test('finishing a run: deliveries unlock the next district, crashes do not', () => {
  const K = load().KavoDash;
  const s = K.state.defaults();
  let r = K.state.finishRun(s, { score: 300, level: 1, delivered: false });
  assert.deepEqual(plain(r), { newBest: true, unlockedNow: 0, bonus: 0 });
  assert.equal(s.unlocked, 1);
  r = K.state.finishRun(s, { score: 200, level: 1, delivered: true });
  assert.deepEqual(plain(r), { newBest: false, unlockedNow: 2, bonus: 10 });
  assert.equal(s.level, 2);
  assert.equal(s.best, 300);
  // Replaying an old district unlocks nothing new.
  r = K.state.finishRun(s, { score: 50, level: 1, delivered: true });
  assert.equal(r.unlockedNow, 0);
  // The last district stays selected after its delivery.
  const t = K.state.restore({ unlocked: 6, level: 6 });
  K.state.finishRun(t, { score: 1, level: 6, delivered: true });
  assert.equal(t.level, 6);
  assert.equal(t.unlocked, 6);
});

test('price answers from the store', () => {
  const K = load().KavoDash;
  const cases = [
    [0, '', false, 'Store unavailable offline'],
    [0, '{"price":"$4.99"}', false, 'Store unavailable offline'],
    [200, '{"price":"$4.99"}', true, '$4.99'],
    [200, '{"display":"4,99 €","price":4.99}', true, '4,99 €'],
    [200, '{"price":4.5,"currency":"USD"}', true, '4.50 USD'],
    [200, '  $2.99\n', true, '$2.99'],
    [200, '', false, 'Price unavailable'],
    [200, '{"nothing":1}', false, 'Price unavailable'],
    [404, 'not found', false, 'Store error (404)'],
    [503, '', false, 'Store error (503)']
  ];
  for (const [status, text, ok, label] of cases) {
    assert.deepEqual(plain(K.state.parsePrice(status, text)), { ok, label }, status + ' ' + text);
  }
});

// ---- the run ------------------------------------------------------------------

function runFor(K, run, seconds, input) {
  const events = [];
  for (let t = 0; t < seconds; t += 1 / 60) events.push(...K.world.step(run, 1 / 60, input && input(run)));
  return plain(events);
}

test('run: the same seed plays out the same way', () => {
  const K = load().KavoDash;
  const a = K.world.createRun({ level: 3, meters: 5000, seed: 7 });
  const b = K.world.createRun({ level: 3, meters: 5000, seed: 7 });
  runFor(K, a, 20);
  runFor(K, b, 20);
  assert.deepEqual(plain({ ...a, rand: 0 }), plain({ ...b, rand: 0 }));
});

test('run: every column of obstacles leaves at least one lane open', () => {
  const K = load().KavoDash;
  for (let seed = 1; seed <= 30; seed++) {
    const run = K.world.createRun({ level: 6, meters: 1e9, hearts: 1e9, seed });
    const seen = new Map();
    for (let i = 0; i < 4000; i++) {
      K.world.step(run, 1 / 60, {});
      for (const o of run.objs) {
        if (o.type !== 'wall') continue;
        const key = o;               // each object once, grouped by spawn column
        if (!seen.has(key)) seen.set(key, Math.round(o.x + run.dist));
      }
    }
    const columns = new Map();
    for (const [o, col] of seen) {
      if (!columns.has(col)) columns.set(col, new Set());
      columns.get(col).add(o.lane);
    }
    for (const lanes of columns.values()) assert.ok(lanes.size < 3, 'seed ' + seed);
  }
});

test('run: gems, hits, hurt time and dash smashing', () => {
  const K = load().KavoDash;
  const W = K.world;
  const mk = () => {
    const run = W.createRun({ level: 1, meters: 1e6, hearts: 3, seed: 1 });
    run.spawnIn = 1e9;   // no random traffic
    return run;
  };

  let run = mk();
  run.objs.push({ type: 'gem', lane: 1, x: run.x + 30, y: W.LANES[1], w: 40, h: 40 });
  let ev = plain(W.step(run, 1 / 60, {}));
  assert.deepEqual(ev.map((e) => e.type), ['gem']);
  assert.equal(run.gems, 1);
  assert.equal(run.score, Math.floor(run.meters) + 10);

  // A gem in another lane is not picked up.
  run.objs.push({ type: 'gem', lane: 0, x: run.x + 10, y: W.LANES[0], w: 40, h: 40 });
  assert.deepEqual(plain(W.step(run, 1 / 60, {})), []);

  // Two walls in a row: the second lands while still hurt and costs nothing.
  run = mk();
  run.objs.push({ type: 'wall', kind: 'crate', lane: 1, x: run.x + 40, y: W.LANES[1], w: 74, h: 74 });
  run.objs.push({ type: 'wall', kind: 'cone', lane: 1, x: run.x + 200, y: W.LANES[1], w: 74, h: 74 });
  ev = runFor(K, run, 0.5);
  assert.deepEqual(ev.map((e) => e.type), ['hit']);
  assert.equal(run.hearts, 2);

  // Dashing through a wall smashes it for points instead.
  run = mk();
  run.objs.push({ type: 'wall', kind: 'barrier', lane: 1, x: run.x + 120, y: W.LANES[1], w: 74, h: 74 });
  ev = runFor(K, run, 0.3, (r) => ({ dash: r.t === 0 }));
  assert.deepEqual(ev.map((e) => e.type), ['dash', 'smash']);
  assert.equal(run.hearts, 3);
  assert.equal(run.smashes, 1);

  // The dash needs to recharge before it fires again.
  const before = run.dashCd;
  assert.ok(before > 0);
  assert.deepEqual(plain(W.step(run, 1 / 60, { dash: true })), []);
});

test('run: lanes stop at the road edges, and both endings fire once', () => {
  const K = load().KavoDash;
  const W = K.world;
  const run = W.createRun({ level: 1, meters: 20, hearts: 3, seed: 3 });
  run.spawnIn = 1e9;
  for (let i = 0; i < 5; i++) W.step(run, 1 / 60, { lane: -1 });
  assert.equal(run.lane, 0);
  for (let i = 0; i < 5; i++) W.step(run, 1 / 60, { lane: 1 });
  assert.equal(run.lane, 2);
  const ev = runFor(K, run, 5);
  assert.deepEqual(ev.map((e) => e.type), ['delivered']);
  assert.equal(run.result, 'delivered');

  const crash = W.createRun({ level: 1, meters: 1e6, hearts: 1, seed: 3 });
  crash.spawnIn = 1e9;
  crash.objs.push({ type: 'wall', kind: 'crate', lane: 1, x: crash.x + 20, y: W.LANES[1], w: 74, h: 74 });
  const ev2 = runFor(K, crash, 1);
  assert.deepEqual(ev2.map((e) => e.type), ['hit', 'crashed']);
  assert.equal(crash.result, 'crashed');
});

// ---- the desktop bridge -------------------------------------------------------

test('bridge without the desktop app: memory saves, offline store, no errors', () => {
  const sb = load();
  const b = sb.KavoDash.createBridge(sb);
  assert.equal(b.hasNative, false);
  assert.equal(b.initialSave(), null);
  b.save('{"gems":1}');
  assert.equal(b.lastSave(), '{"gems":1}');
  b.log('hi'); b.ready();
  const got = [];
  b.net('GET', '/price?item=kavo.gems.450', null, (s, t) => got.push([s, t]));
  assert.deepEqual(got, [], 'never answered synchronously');
  sb.runTimers(0);
  assert.deepEqual(got, [[0, '']]);
});

test('bridge with the desktop app: posts, and replies matched by id exactly once', () => {
  const { posts, native } = fakeNative({ gems: 3 });
  const sb = load({ KavoNative: native });
  const b = sb.KavoDash.createBridge(sb);
  assert.equal(b.appVersion, '0.3.1');
  assert.deepEqual(plain(b.initialSave()), { gems: 3 });
  b.save('{"a":1}');
  assert.deepEqual(posts.pop(), { cmd: 'save', json: '{"a":1}' });

  const got = [];
  const id1 = b.net('GET', '/price?item=kavo.gems.450', null, (s, t) => got.push([1, s, t]));
  const id2 = b.net('POST', '/checkout', '{}', (s, t) => got.push([2, s, t]));
  assert.deepEqual(posts, [
    { cmd: 'net', id: id1, method: 'GET', path: '/price?item=kavo.gems.450' },
    { cmd: 'net', id: id2, method: 'POST', path: '/checkout', body: '{}' }
  ]);
  sb.KavoNet.reply(999, 200, 'stray');          // not ours
  sb.KavoNet.reply(id2, 404, 'nope');           // out of order is fine
  sb.KavoNet.reply(id1, 0, '');
  sb.KavoNet.reply(id1, 200, 'late duplicate');
  assert.deepEqual(got, [[2, 404, 'nope'], [1, 0, '']]);
  assert.equal(b.pendingCount(), 0);

  // No reply at all: the request gives up as offline.
  b.net('GET', '/price?item=x', null, (s, t) => got.push([3, s, t]));
  sb.runTimers();
  assert.deepEqual(got.pop(), [3, 0, '']);
});

test('bridge: a post that throws is swallowed and the request reads as offline', () => {
  const sb = load({ KavoNative: { post() { throw new Error('gone'); }, initialSave: null } });
  const b = sb.KavoDash.createBridge(sb);
  assert.doesNotThrow(() => b.save('{}'));
  const got = [];
  b.net('GET', '/price?item=x', null, (s) => got.push(s));
  sb.runTimers(0);
  assert.deepEqual(got, [0]);
});

// ---- the game and the app's command words -----------------------------------

function game(initialSave, withNative = true) {
  const { posts, native } = fakeNative(initialSave);
  const sb = load(withNative ? { KavoNative: native } : {});
  const K = sb.KavoDash;
  const toasts = [];
  const bridge = K.createBridge(sb);
  const app = K.createApp({ bridge, ui: { toast: (t) => toasts.push(t), refresh() {} }, seed: () => 5 });
  const saves = () => posts.filter((p) => p.cmd === 'save').map((p) => JSON.parse(p.json));
  const play = (seconds, input) => {
    for (let t = 0; t < seconds; t += 1 / 60) app.tick(1 / 60, input || {});
  };
  return { sb, K, app, bridge, posts, toasts, saves, play };
}

test('the game starts from the save the app hands over', () => {
  const g = game({ level: 2, unlocked: 3, gems: 55, best: 812, settings: { volume: 0.2, music: false, shake: true } });
  assert.equal(g.app.state.level, 2);
  assert.equal(g.app.state.gems, 55);
  assert.equal(g.app.state.best, 812);
  assert.equal(g.app.state.settings.volume, 0.2);
  assert.equal(g.app.phase, 'title');
});

test('each command word opens what it names', () => {
  const cases = [
    ['openMap', 'map'],
    ['help', 'help'],
    ['openSettings', 'settings'],
    ['pause', 'pause'],
    ['togglePause', 'pause']
  ];
  for (const [word, overlay] of cases) {
    const g = game(null);
    g.app.command(word);
    assert.equal(g.app.overlay, overlay, word);
  }
});

test('flushSave posts the save at once and says so', () => {
  const g = game({ gems: 9, best: 40, level: 1 });
  g.app.command('newGame');
  g.play(3);
  const before = g.posts.length;
  g.app.command('flushSave');
  const last = g.posts.slice(before);
  assert.equal(last.length, 1);
  assert.equal(last[0].cmd, 'save');
  const saved = JSON.parse(last[0].json);
  assert.equal(saved.gems, g.app.state.gems);
  assert.ok(saved.best >= 40);
  assert.equal(g.toasts.at(-1), 'Saving…');
});

test('pause while hidden, welcome back on return, play only after the player says so', () => {
  const g = game(null);
  g.app.command('newGame');
  g.play(2.5);
  assert.equal(g.app.phase, 'running');
  const saved = g.saves().length;
  g.app.command('pause');
  assert.equal(g.app.overlay, 'pause');
  assert.equal(g.saves().length, saved + 1, 'going out of view saves');
  const meters = g.app.run.meters;
  g.play(2);
  assert.equal(g.app.run.meters, meters, 'nothing moves while paused');

  g.app.command('resume-visible');
  assert.equal(g.app.overlay, 'pause');
  assert.equal(g.app.welcomeBack, true);
  g.play(2);
  assert.equal(g.app.run.meters, meters, 'coming back does not unpause by itself');

  assert.equal(g.app.primary(), true);     // Space / click
  assert.equal(g.app.overlay, null);
  assert.equal(g.app.phase, 'countdown');
  g.play(2);
  assert.equal(g.app.phase, 'running');
  assert.ok(g.app.run.meters > meters);
});

test('coming back mid-run without a pause still waits for the player', () => {
  const g = game(null);
  g.app.command('newGame');
  g.play(2.5);
  g.app.command('resume-visible');
  assert.equal(g.app.overlay, 'pause');
  assert.equal(g.app.welcomeBack, true);
  // On the title screen it is just a greeting.
  const h = game(null);
  h.app.command('resume-visible');
  assert.equal(h.app.overlay, null);
  assert.equal(h.toasts.at(-1), 'Welcome back');
});

test('a hidden-window pause keeps an open panel, the menu pause replaces it', () => {
  const g = game(null);
  g.app.command('openSettings');
  g.app.command('pause');
  assert.equal(g.app.overlay, 'settings');
  assert.equal(g.toasts.at(-1), 'Paused');
  g.app.command('togglePause');
  assert.equal(g.app.overlay, 'pause');
  g.app.command('togglePause');
  assert.equal(g.app.overlay, null);
});

test('newGame starts a fresh run in the current district', () => {
  const g = game({ level: 2, unlocked: 2 });
  g.app.command('newGame');
  g.play(5);
  const first = g.app.run;
  g.app.command('openMap');
  g.app.command('newGame');
  assert.notEqual(g.app.run, first);
  assert.equal(g.app.run.level, 2);
  assert.equal(g.app.run.meters, 0);
  assert.equal(g.app.overlay, null);
  assert.equal(g.app.phase, 'countdown');
  assert.equal(g.toasts.at(-1), 'New run — Lantern Market');
});

test('a slow frame still moves the run by its whole length', () => {
  const g = game(null);
  g.app.command('newGame');
  g.play(2);
  const m0 = g.app.run.meters;
  g.app.tick(0.2, {});
  const perSecond = g.app.run.speed / g.K.world.UNITS_PER_METER;
  assert.ok(Math.abs(g.app.run.meters - m0 - 0.2 * perSecond) < 0.05 * perSecond, 'moved ' + (g.app.run.meters - m0));
  // A stalled tab (seconds between frames) is not replayed in one go.
  const m1 = g.app.run.meters;
  g.app.tick(5, {});
  assert.ok(g.app.run.meters - m1 < 0.3 * perSecond);
});

test('unknown or malformed words change nothing', () => {
  const g = game(null);
  g.app.command('newGame');
  g.play(2.5);
  const snap = JSON.stringify([g.app.phase, g.app.overlay, g.app.run.meters, g.posts.length, g.toasts.length]);
  for (const w of ['', 'Pause', 'PAUSE', 'quit', 'flushsave', 'resume', undefined, null, 42, {}]) g.app.command(w);
  assert.equal(JSON.stringify([g.app.phase, g.app.overlay, g.app.run.meters, g.posts.length, g.toasts.length]), snap);
});

test('saves during play: every 30 s, and when the run ends', () => {
  const g = game(null);
  g.app.command('newGame');
  g.app.run.hearts = 1e9;              // an unbreakable courier, so only the clock ends the run
  g.play(1.8);                         // countdown
  const at = g.saves().length;
  g.play(29);
  assert.equal(g.saves().length, at);
  g.play(2);
  assert.equal(g.saves().length, at + 1);
  g.play(120);
  assert.equal(g.app.phase, 'over');
  assert.equal(g.app.lastResult.delivered, true);
  const last = g.saves().at(-1);
  assert.equal(last.unlocked, 2);
  assert.equal(last.level, 2);
  assert.equal(last.runs, 1);
  assert.equal(last.gems, g.app.state.gems);
  assert.equal(last.best, g.app.lastResult.score);
});

test('the shop asks the store, and offline is said plainly', () => {
  const g = game({ gems: 500 });
  g.app.open('shop');
  const ask = g.posts.filter((p) => p.cmd === 'net').at(-1);
  assert.deepEqual({ ...ask, id: 0 }, { cmd: 'net', id: 0, method: 'GET', path: '/price?item=kavo.gems.450' });
  assert.equal(g.app.shop.status, 'asking');
  g.sb.KavoNet.reply(ask.id, 0, '');
  assert.deepEqual(plain(g.app.shop), { status: 'offline', label: 'Store unavailable offline' });
  // Gem upgrades still work offline, and each purchase is saved.
  const n = g.saves().length;
  g.app.buy('magnet');
  assert.equal(g.saves().length, n + 1);
  assert.equal(g.saves().at(-1).upgrades.magnet, 1);
});

test('a priced pouch opens the checkout page the store returns', () => {
  const g = game(null);
  g.app.open('shop');
  let ask = g.posts.filter((p) => p.cmd === 'net').at(-1);
  g.sb.KavoNet.reply(ask.id, 200, '{"price":"$4.99"}');
  assert.deepEqual(plain(g.app.shop), { status: 'priced', label: '$4.99' });
  g.app.buyPouch();
  ask = g.posts.filter((p) => p.cmd === 'net').at(-1);
  assert.equal(ask.method, 'POST');
  assert.equal(ask.path, '/checkout');
  assert.equal(JSON.parse(ask.body).item, 'kavo.gems.450');
  g.sb.KavoNet.reply(ask.id, 200, '{"url":"https://store.example/pay/1"}');
  assert.deepEqual(g.posts.at(-1), { cmd: 'openURL', url: 'https://store.example/pay/1' });
  // A non-https address is never opened.
  g.app.buyPouch();
  ask = g.posts.filter((p) => p.cmd === 'net').at(-1);
  g.sb.KavoNet.reply(ask.id, 200, '{"url":"http://store.example/pay/2"}');
  assert.equal(g.posts.filter((p) => p.cmd === 'openURL').length, 1);
});

test('in a plain browser the whole game still works from memory', () => {
  const g = game(null, false);
  g.app.command('newGame');
  g.play(3);
  g.app.command('flushSave');
  assert.equal(g.posts.length, 0);
  assert.ok(g.app.run.meters > 0);
  assert.equal(JSON.parse(g.bridge.lastSave()).name, 'Kavo', 'the flushed save is kept in memory');
  g.app.open('shop');
  g.sb.runTimers(0);
  assert.equal(g.app.shop.label, 'Store unavailable offline');
});

test('settings changes are saved; a dragged slider saves when let go', () => {
  const g = game(null);
  const n = g.saves().length;
  g.app.setSetting('volume', 0.4, false);
  assert.equal(g.saves().length, n);
  g.app.setSetting('volume', 0.35);
  g.app.setSetting('music', false);
  assert.equal(g.saves().length, n + 2);
  assert.deepEqual(g.saves().at(-1).settings, { volume: 0.35, music: false, shake: true });
  assert.equal(g.app.setName('  Juniper '), true);
  assert.equal(g.saves().at(-1).name, 'Juniper');
  assert.equal(g.app.setName('   '), false, 'a blank name keeps the old one');
  assert.equal(g.app.state.name, 'Juniper');
});
