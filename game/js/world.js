/* Kavo Dash — the run itself: lanes, courier, gems and obstacles.
 * Works in "world units": the screen is 1000 units tall, the road has three
 * lanes, and everything scrolls from right to left past the courier. */
(function (K) {
  'use strict';

  var LANES = [430, 600, 770];
  var START_X = 360;
  var MIN_X = 200, MAX_X = 760;
  var UNITS_PER_METER = 50;
  var DASH_TIME = 0.45;
  var DASH_BOOST = 1.7;
  var HURT_TIME = 1.2;
  var MOVE_SPEED = 420;

  function rng(seed) {
    var a = (seed >>> 0) || 1;
    return function () {
      a = (a + 0x6D2B79F5) >>> 0;
      var t = a;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }

  function clamp(x, lo, hi) { return x < lo ? lo : x > hi ? hi : x; }

  // opts: level, meters (goal), hearts, magnet (0..3), boots (0..3), seed, viewW
  function createRun(opts) {
    var level = opts.level || 1;
    var hearts = opts.hearts || 3;
    return {
      level: level,
      goal: opts.meters || 500,
      baseSpeed: 520 + 55 * (level - 1),
      speed: 0,
      dist: 0,
      meters: 0,
      score: 0,
      gems: 0,
      smashes: 0,
      hearts: hearts,
      maxHearts: hearts,
      lane: 1,
      x: START_X,
      y: LANES[1],
      dashT: 0,
      dashCd: 0,
      dashCdMax: Math.max(1, 2.6 - 0.45 * (opts.boots || 0)),
      hurtT: 0,
      magnetR: 90 * (opts.magnet || 0),
      spawnIn: 700,
      objs: [],
      t: 0,
      viewW: opts.viewW || 1600,
      over: false,
      result: null,
      rand: rng(opts.seed || 1)
    };
  }

  function spawnPattern(run) {
    var r = run.rand;
    var x = run.viewW + 90;
    var twoBlocked = run.level >= 2 && r() < 0.25 + 0.05 * run.level;
    var blocked = [];
    var first = Math.floor(r() * 3);
    blocked.push(first);
    if (twoBlocked) blocked.push((first + 1 + Math.floor(r() * 2)) % 3);
    var kinds = ['crate', 'barrier', 'cone'];
    blocked.forEach(function (lane) {
      run.objs.push({ type: 'wall', kind: kinds[Math.floor(r() * kinds.length)], lane: lane, x: x, y: LANES[lane], w: 74, h: 74 });
    });
    var free = [0, 1, 2].filter(function (l) { return blocked.indexOf(l) < 0; });
    var gemLane = free[Math.floor(r() * free.length)];
    var count = 3 + Math.floor(r() * 3);
    var startX = x - 40 - 70 * Math.floor(count / 2);
    for (var i = 0; i < count; i++) {
      run.objs.push({ type: 'gem', lane: gemLane, x: startX + 70 * i, y: LANES[gemLane], w: 40, h: 40, phase: r() * 6.28 });
    }
    var gap = 380 + r() * 220 - 18 * run.level;
    run.spawnIn += Math.max(340, gap);
  }

  function hits(run, o) {
    if (o.type === 'gem') {
      var dx = o.x - run.x, dy = o.y - run.y;
      return dx * dx + dy * dy < 58 * 58;
    }
    return Math.abs(o.x - run.x) < o.w / 2 + 32 && Math.abs(o.y - run.y) < o.h / 2 + 28;
  }

  // Advances a run by dt seconds. input: { lane: -1|0|1, dash: bool, moveX: -1..1 }.
  // Returns a list of events ({type: 'gem'|'dash'|'hit'|'smash'|'delivered'|'crashed', x, y}).
  function step(run, dt, input) {
    var ev = [];
    if (run.over) return ev;
    input = input || {};
    dt = clamp(dt, 0, 0.05);
    run.t += dt;

    if (input.lane) run.lane = clamp(run.lane + (input.lane < 0 ? -1 : 1), 0, 2);
    if (input.dash && run.dashCd <= 0) {
      run.dashT = DASH_TIME;
      run.dashCd = run.dashCdMax + DASH_TIME;
      ev.push({ type: 'dash', x: run.x, y: run.y });
    }
    run.dashT = Math.max(0, run.dashT - dt);
    run.dashCd = Math.max(0, run.dashCd - dt);
    run.hurtT = Math.max(0, run.hurtT - dt);

    run.x = clamp(run.x + clamp(input.moveX || 0, -1, 1) * MOVE_SPEED * dt, MIN_X, MAX_X);
    run.y += (LANES[run.lane] - run.y) * Math.min(1, dt * 16);

    run.speed = run.baseSpeed * (1 + Math.min(0.35, run.meters / 4000)) * (run.dashT > 0 ? DASH_BOOST : 1);
    var dx = run.speed * dt;
    run.dist += dx;
    run.meters = run.dist / UNITS_PER_METER;

    run.spawnIn -= dx;
    while (run.spawnIn <= 0) spawnPattern(run);

    var keep = [];
    for (var i = 0; i < run.objs.length; i++) {
      var o = run.objs[i];
      o.x -= dx;
      if (o.type === 'gem' && run.magnetR > 0) {
        var mx = run.x - o.x, my = run.y - o.y, d = Math.sqrt(mx * mx + my * my);
        if (d < run.magnetR + 60 && d > 1) {
          var pull = Math.min(d, 900 * dt);
          o.x += mx / d * pull;
          o.y += my / d * pull;
        }
      }
      if (!o.done && hits(run, o)) {
        if (o.type === 'gem') {
          run.gems += 1;
          ev.push({ type: 'gem', x: o.x, y: o.y });
          continue;
        }
        if (run.dashT > 0) {
          run.smashes += 1;
          ev.push({ type: 'smash', x: o.x, y: o.y, kind: o.kind });
          continue;
        }
        o.done = true;
        if (run.hurtT <= 0) {
          run.hearts -= 1;
          run.hurtT = HURT_TIME;
          ev.push({ type: 'hit', x: o.x, y: o.y, kind: o.kind });
        }
      }
      if (o.x > -120) keep.push(o);
    }
    run.objs = keep;

    run.score = Math.floor(run.meters) + run.gems * 10 + run.smashes * 25;

    if (run.hearts <= 0) {
      run.over = true;
      run.result = 'crashed';
      ev.push({ type: 'crashed', x: run.x, y: run.y });
    } else if (run.meters >= run.goal) {
      run.over = true;
      run.result = 'delivered';
      ev.push({ type: 'delivered', x: run.x, y: run.y });
    }
    return ev;
  }

  K.world = {
    LANES: LANES,
    START_X: START_X,
    UNITS_PER_METER: UNITS_PER_METER,
    DASH_TIME: DASH_TIME,
    rng: rng,
    createRun: createRun,
    step: step
  };
})(globalThis.KavoDash || (globalThis.KavoDash = {}));
