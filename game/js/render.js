/* Kavo Dash — drawing the street, the courier and the traffic on a canvas.
 * The scene is 1000 units tall; its width follows the window. */
(function (K) {
  'use strict';

  var S = K.state;
  var W = K.world;
  var ROAD_TOP = 340, ROAD_BOTTOM = 860;

  function hsl(h, s, l, a) {
    return a === undefined ? 'hsl(' + h + ',' + s + '%,' + l + '%)' : 'hsla(' + h + ',' + s + '%,' + l + '%,' + a + ')';
  }

  // Deterministic building rows so each district keeps its own skyline.
  function skyline(seed, count, minH, maxH) {
    var r = W.rng(seed);
    var out = [], x = 0;
    for (var i = 0; i < count; i++) {
      var w = 70 + r() * 120;
      var h = minH + r() * (maxH - minH);
      out.push({ x: x, w: w, h: h, roof: r(), lit: Math.floor(r() * 1e6) });
      x += w + 6 + r() * 30;
    }
    return { list: out, width: x };
  }

  function makeGlow(color, size) {
    var c = document.createElement('canvas');
    c.width = c.height = size;
    var g = c.getContext('2d');
    var grad = g.createRadialGradient(size / 2, size / 2, 0, size / 2, size / 2, size / 2);
    grad.addColorStop(0, color);
    grad.addColorStop(1, 'rgba(0,0,0,0)');
    g.fillStyle = grad;
    g.fillRect(0, 0, size, size);
    return c;
  }

  function createRenderer(canvas) {
    var ctx = canvas.getContext('2d');
    var scale = 1, dpr = 1, viewW = 1600, viewH = 1000, offY = 0;
    var layers = {};
    var particles = [];
    var shake = 0;
    var idleScroll = 0;
    var stars = (function () {
      var r = W.rng(99), list = [];
      for (var i = 0; i < 90; i++) list.push({ x: r() * 3000, y: r() * 300, s: 1 + r() * 2.2, p: r() * 6.28 });
      return list;
    })();
    var gemGlow = makeGlow('rgba(120,230,255,0.55)', 96);
    var lampGlow = makeGlow('rgba(255,214,140,0.45)', 160);
    var moonGlow = makeGlow('rgba(244,235,208,0.22)', 220);

    function layersFor(level) {
      if (!layers[level]) {
        layers[level] = {
          far: skyline(level * 31 + 1, 40, 80, 185),
          near: skyline(level * 57 + 7, 34, 50, 150)
        };
      }
      return layers[level];
    }

    function resize() {
      var cssW = Math.max(1, window.innerWidth), cssH = Math.max(1, window.innerHeight);
      dpr = Math.min(2, window.devicePixelRatio || 1);
      canvas.width = Math.round(cssW * dpr);
      canvas.height = Math.round(cssH * dpr);
      canvas.style.width = cssW + 'px';
      canvas.style.height = cssH + 'px';
      scale = Math.min(cssH / 1000, cssW / 1200) * dpr;
      viewW = canvas.width / scale;
      viewH = canvas.height / scale;
      offY = (viewH - 1000) / 2;
      return viewW;
    }

    // ---- scenery -----------------------------------------------------------
    function drawSky(hue, t) {
      var g = ctx.createLinearGradient(0, -offY, 0, ROAD_TOP);
      g.addColorStop(0, '#0D0F1A');
      g.addColorStop(1, hsl(hue, 40, 17));
      ctx.fillStyle = g;
      ctx.fillRect(0, -offY, viewW, ROAD_TOP + offY);
      for (var i = 0; i < stars.length; i++) {
        var s = stars[i];
        if (s.x > viewW) continue;
        ctx.globalAlpha = 0.35 + 0.35 * Math.sin(t * 1.7 + s.p);
        ctx.fillStyle = '#DDE4FF';
        ctx.fillRect(s.x, s.y - offY * 0.3, s.s, s.s);
      }
      ctx.globalAlpha = 1;
      var mx = viewW * 0.8, my = 78;
      ctx.drawImage(moonGlow, mx - 110, my - 110, 220, 220);
      ctx.fillStyle = '#F4EBD0';
      ctx.beginPath(); ctx.arc(mx, my, 36, 0, 6.283); ctx.fill();
      ctx.fillStyle = 'rgba(170,160,140,0.35)';
      ctx.beginPath(); ctx.arc(mx - 12, my - 8, 9, 0, 6.283); ctx.fill();
      ctx.beginPath(); ctx.arc(mx + 14, my + 12, 6, 0, 6.283); ctx.fill();
      ctx.beginPath(); ctx.arc(mx + 8, my - 18, 4, 0, 6.283); ctx.fill();
    }

    function drawSkyline(row, scroll, base, color, windowColor) {
      var span = row.width;
      var shift = scroll % span;
      for (var rep = -1; rep < 3; rep++) {
        for (var i = 0; i < row.list.length; i++) {
          var b = row.list[i];
          var x = b.x - shift + rep * span;
          if (x > viewW || x + b.w < 0) continue;
          ctx.fillStyle = color;
          ctx.fillRect(x, base - b.h, b.w, b.h);
          if (b.roof > 0.7) ctx.fillRect(x + b.w * 0.4, base - b.h - 26, 6, 26);
          if (!windowColor) continue;
          ctx.fillStyle = windowColor;
          var lit = b.lit;
          for (var wy = base - b.h + 16; wy < base - 20; wy += 26) {
            for (var wx = x + 12; wx < x + b.w - 14; wx += 22) {
              lit = (lit * 1103515245 + 12345) & 0x7fffffff;
              if (lit % 5 === 0) ctx.fillRect(wx, wy, 9, 12);
            }
          }
        }
      }
    }

    function drawLamps(scroll) {
      var gap = 460;
      var first = -((scroll * 1.0) % gap);
      for (var x = first; x < viewW + gap; x += gap) {
        ctx.drawImage(lampGlow, x - 80, 150, 160, 160);
        ctx.fillStyle = '#2A2F4A';
        ctx.fillRect(x - 4, 210, 8, ROAD_TOP - 210);
        ctx.fillRect(x - 4, 206, 34, 7);
        ctx.fillStyle = '#FFE2A8';
        ctx.fillRect(x + 18, 212, 14, 6);
      }
    }

    function drawRoad(hue, scroll) {
      ctx.fillStyle = hsl(hue, 35, 30);
      ctx.fillRect(0, ROAD_TOP - 14, viewW, 14);
      ctx.fillStyle = '#161929';
      ctx.fillRect(0, ROAD_TOP, viewW, ROAD_BOTTOM - ROAD_TOP);
      ctx.fillStyle = hsl(hue, 35, 30);
      ctx.fillRect(0, ROAD_BOTTOM, viewW, 14);
      ctx.fillStyle = '#11131F';
      ctx.fillRect(0, ROAD_BOTTOM + 14, viewW, 1000 - ROAD_BOTTOM - 14 + offY);
      // lane marks
      ctx.fillStyle = 'rgba(230,235,255,0.22)';
      var dash = 110, shift = scroll % dash;
      [515, 685].forEach(function (y) {
        for (var x = -shift; x < viewW; x += dash) ctx.fillRect(x, y - 3, 60, 6);
      });
      // paving stones on the walk below
      ctx.fillStyle = 'rgba(255,255,255,0.04)';
      var tile = 140, tshift = scroll % tile;
      for (var tx = -tshift; tx < viewW; tx += tile) ctx.fillRect(tx, ROAD_BOTTOM + 14, 3, 1000 - ROAD_BOTTOM);
    }

    // ---- things on the road ------------------------------------------------
    function drawGem(o, t) {
      var y = o.y + Math.sin(t * 4 + (o.phase || 0)) * 7;
      ctx.drawImage(gemGlow, o.x - 48, y - 48, 96, 96);
      ctx.beginPath();
      ctx.moveTo(o.x, y - 22);
      ctx.lineTo(o.x + 17, y - 4);
      ctx.lineTo(o.x, y + 22);
      ctx.lineTo(o.x - 17, y - 4);
      ctx.closePath();
      var g = ctx.createLinearGradient(o.x - 17, y - 22, o.x + 17, y + 22);
      g.addColorStop(0, '#B8F6FF');
      g.addColorStop(0.5, '#49C9F5');
      g.addColorStop(1, '#7B5CFF');
      ctx.fillStyle = g;
      ctx.fill();
      ctx.fillStyle = 'rgba(255,255,255,0.7)';
      ctx.beginPath();
      ctx.moveTo(o.x - 6, y - 10); ctx.lineTo(o.x, y - 18); ctx.lineTo(o.x + 3, y - 8);
      ctx.closePath(); ctx.fill();
    }

    function drawWall(o) {
      var x = o.x, y = o.y;
      ctx.globalAlpha = o.done ? 0.45 : 1;
      ctx.fillStyle = 'rgba(0,0,0,0.35)';
      ctx.beginPath(); ctx.ellipse(x, y + 38, 44, 10, 0, 0, 6.283); ctx.fill();
      if (o.kind === 'crate') {
        ctx.fillStyle = '#9A6A3C';
        ctx.fillRect(x - 36, y - 40, 72, 74);
        ctx.strokeStyle = '#6B4424';
        ctx.lineWidth = 6;
        ctx.strokeRect(x - 33, y - 37, 66, 68);
        ctx.beginPath(); ctx.moveTo(x - 33, y - 37); ctx.lineTo(x + 33, y + 31); ctx.stroke();
      } else if (o.kind === 'barrier') {
        ctx.fillStyle = '#3B3F58';
        ctx.fillRect(x - 30, y - 10, 7, 46);
        ctx.fillRect(x + 23, y - 10, 7, 46);
        ctx.save();
        ctx.beginPath(); ctx.rect(x - 42, y - 30, 84, 26); ctx.clip();
        ctx.fillStyle = '#F2F2F2'; ctx.fillRect(x - 42, y - 30, 84, 26);
        ctx.fillStyle = '#E5484D';
        for (var k = -4; k < 5; k++) {
          ctx.beginPath();
          ctx.moveTo(x + k * 20, y - 30); ctx.lineTo(x + k * 20 + 10, y - 30);
          ctx.lineTo(x + k * 20 - 6, y - 4); ctx.lineTo(x + k * 20 - 16, y - 4);
          ctx.closePath(); ctx.fill();
        }
        ctx.restore();
      } else {
        ctx.fillStyle = '#FF8A2B';
        ctx.beginPath();
        ctx.moveTo(x, y - 42); ctx.lineTo(x + 26, y + 30); ctx.lineTo(x - 26, y + 30);
        ctx.closePath(); ctx.fill();
        ctx.fillStyle = '#FFF1E0';
        ctx.fillRect(x - 14, y - 8, 28, 9);
        ctx.fillStyle = '#D9661A';
        ctx.fillRect(x - 34, y + 28, 68, 8);
      }
      ctx.globalAlpha = 1;
    }

    function drawGoal(run) {
      var ahead = run.goal * W.UNITS_PER_METER - run.dist;
      var x = run.x + ahead;
      if (x > viewW + 100) return;
      ctx.fillStyle = '#2A2F4A';
      ctx.fillRect(x - 5, ROAD_TOP - 170, 10, 170);
      ctx.fillStyle = '#FFD166';
      ctx.beginPath();
      ctx.moveTo(x + 5, ROAD_TOP - 170); ctx.lineTo(x + 80, ROAD_TOP - 150); ctx.lineTo(x + 5, ROAD_TOP - 128);
      ctx.closePath(); ctx.fill();
      ctx.fillStyle = 'rgba(255,209,102,0.25)';
      ctx.fillRect(x - 6, ROAD_TOP, 12, ROAD_BOTTOM - ROAD_TOP);
    }

    function drawCourier(x, y, color, t, run) {
      var dashing = run && run.dashT > 0;
      var hurt = run && run.hurtT > 0 && Math.floor(t * 18) % 2 === 0;
      var bob = Math.sin(t * 14) * 2;
      if (dashing) {
        for (var k = 3; k >= 1; k--) {
          ctx.globalAlpha = 0.12 * (4 - k);
          body(x - k * 34, y, color, bob, t);
        }
        ctx.globalAlpha = 0.5;
        ctx.fillStyle = '#B8F6FF';
        for (var s = 0; s < 6; s++) ctx.fillRect(x - 200 - ((t * 1400 + s * 80) % 160), y - 70 + s * 20, 90, 3);
      }
      ctx.globalAlpha = hurt ? 0.35 : 1;
      body(x, y, color, bob, t);
      ctx.globalAlpha = 1;
    }

    function body(x, y, color, bob, t) {
      // shadow
      ctx.fillStyle = 'rgba(0,0,0,0.35)';
      ctx.beginPath(); ctx.ellipse(x, y + 46, 52, 10, 0, 0, 6.283); ctx.fill();
      // scooter
      ctx.fillStyle = '#23273D';
      ctx.beginPath(); ctx.arc(x - 32, y + 34, 13, 0, 6.283); ctx.arc(x + 34, y + 34, 13, 0, 6.283); ctx.fill();
      ctx.fillStyle = '#8A93B8';
      ctx.beginPath(); ctx.arc(x - 32, y + 34, 5, 0, 6.283); ctx.arc(x + 34, y + 34, 5, 0, 6.283); ctx.fill();
      ctx.fillStyle = '#C9D1F2';
      ctx.fillRect(x - 40, y + 20, 80, 8);
      ctx.fillRect(x + 30, y - 22, 6, 44);
      ctx.fillRect(x + 24, y - 26, 22, 6);
      // parcel on the back
      ctx.fillStyle = '#C89B5E';
      ctx.fillRect(x - 46, y - 44 + bob, 32, 30);
      ctx.fillStyle = '#E9C98F';
      ctx.fillRect(x - 46, y - 32 + bob, 32, 5);
      // body
      ctx.fillStyle = color;
      ctx.beginPath();
      ctx.moveTo(x - 16, y + 20);
      ctx.quadraticCurveTo(x - 20, y - 40 + bob, x + 4, y - 46 + bob);
      ctx.quadraticCurveTo(x + 22, y - 40 + bob, x + 14, y + 20);
      ctx.closePath();
      ctx.fill();
      // arm to the handlebar
      ctx.strokeStyle = color;
      ctx.lineWidth = 9;
      ctx.lineCap = 'round';
      ctx.beginPath(); ctx.moveTo(x + 4, y - 24 + bob); ctx.lineTo(x + 32, y - 20); ctx.stroke();
      // scarf
      ctx.strokeStyle = '#FFD166';
      ctx.lineWidth = 6;
      ctx.beginPath();
      ctx.moveTo(x, y - 48 + bob);
      ctx.quadraticCurveTo(x - 26, y - 52 + Math.sin(t * 12) * 6, x - 48, y - 46 + Math.sin(t * 12 + 1) * 8);
      ctx.stroke();
      // head and visor
      ctx.fillStyle = '#F6E7D8';
      ctx.beginPath(); ctx.arc(x + 6, y - 64 + bob, 17, 0, 6.283); ctx.fill();
      ctx.fillStyle = color;
      ctx.beginPath(); ctx.arc(x + 6, y - 68 + bob, 18, Math.PI, 0); ctx.fill();
      ctx.fillStyle = '#1B1E33';
      ctx.fillRect(x + 10, y - 68 + bob, 15, 7);
    }

    // ---- particles -----------------------------------------------------------
    function burst(x, y, n, colors, speed, life) {
      for (var i = 0; i < n; i++) {
        var a = Math.random() * 6.283, v = speed * (0.4 + Math.random() * 0.8);
        particles.push({ x: x, y: y, vx: Math.cos(a) * v, vy: Math.sin(a) * v - speed * 0.3,
          life: life, max: life, c: colors[i % colors.length], s: 4 + Math.random() * 6 });
      }
    }

    function onEvents(events, shakeOn) {
      for (var i = 0; i < events.length; i++) {
        var e = events[i];
        if (e.type === 'gem') burst(e.x, e.y, 10, ['#B8F6FF', '#49C9F5', '#FFFFFF'], 260, 0.45);
        else if (e.type === 'smash') { burst(e.x, e.y, 16, ['#9A6A3C', '#FF8A2B', '#F2F2F2'], 420, 0.7); if (shakeOn) shake = Math.max(shake, 8); }
        else if (e.type === 'hit') { burst(e.x, e.y, 14, ['#E5484D', '#FFD166'], 340, 0.6); if (shakeOn) shake = 18; }
        else if (e.type === 'delivered') burst(e.x + 60, e.y - 60, 40, ['#FFD166', '#35D0BA', '#A77BFF', '#FF7A45'], 520, 1.4);
        else if (e.type === 'crashed') burst(e.x, e.y, 24, ['#E5484D', '#C89B5E'], 380, 1.0);
      }
    }

    function drawParticles(dt) {
      var keep = [];
      for (var i = 0; i < particles.length; i++) {
        var p = particles[i];
        p.life -= dt;
        if (p.life <= 0) continue;
        p.x += p.vx * dt; p.y += p.vy * dt; p.vy += 700 * dt;
        ctx.globalAlpha = Math.max(0, p.life / p.max);
        ctx.fillStyle = p.c;
        ctx.fillRect(p.x - p.s / 2, p.y - p.s / 2, p.s, p.s);
        keep.push(p);
      }
      ctx.globalAlpha = 1;
      particles = keep;
    }

    // ---- one frame ----------------------------------------------------------
    function draw(app, t, dt) {
      var run = app.run;
      var showRun = run && app.phase !== 'title';
      var level = showRun ? run.level : app.state.level;
      var hue = S.levelInfo(level).hue;
      var moving = !app.overlay && app.phase !== 'running' && app.phase !== 'over';
      if (moving) idleScroll += dt * 140;
      var scroll = showRun ? run.dist : idleScroll;
      var skin = S.findSkin(app.state.skin) || S.SKINS[0];
      var frozen = !!app.overlay;

      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.fillStyle = '#0D0F1A';
      ctx.fillRect(0, 0, canvas.width, canvas.height);
      var sx = 0, sy = 0;
      if (shake > 0 && !frozen) {
        sx = (Math.random() - 0.5) * shake; sy = (Math.random() - 0.5) * shake;
        shake = Math.max(0, shake - dt * 60);
      }
      ctx.setTransform(scale, 0, 0, scale, sx * scale, (offY + sy) * scale);

      var l = layersFor(level);
      drawSky(hue, t);
      drawSkyline(l.far, scroll * 0.12, ROAD_TOP - 40, hsl(hue, 28, 13), hsl(45, 80, 70, 0.18));
      drawSkyline(l.near, scroll * 0.3, ROAD_TOP - 10, hsl(hue, 30, 19), hsl(45, 90, 70, 0.35));
      drawLamps(scroll);
      drawRoad(hue, scroll);

      if (showRun) {
        drawGoal(run);
        var objs = run.objs.slice().sort(function (a, b) { return a.y - b.y; });
        var drewCourier = false;
        for (var i = 0; i < objs.length; i++) {
          var o = objs[i];
          if (!drewCourier && o.y > run.y + 1) { drawCourier(run.x, run.y, skin.color, t, run); drewCourier = true; }
          if (o.type === 'gem') drawGem(o, t); else drawWall(o);
        }
        if (!drewCourier) drawCourier(run.x, run.y, skin.color, t, run);
      } else {
        drawCourier(W.START_X, W.LANES[1], skin.color, t, null);
      }
      drawParticles(frozen ? 0 : dt);
    }

    // Screen (CSS pixel) height to scene units.
    function toWorldY(clientY) {
      return clientY * dpr / scale - offY;
    }

    return {
      resize: resize,
      toWorldY: toWorldY,
      draw: draw,
      onEvents: onEvents
    };
  }

  K.createRenderer = createRenderer;
})(globalThis.KavoDash || (globalThis.KavoDash = {}));
