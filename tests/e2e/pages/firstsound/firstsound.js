// Times from play() (and from the click) to the "playing" event, in milliseconds, for a page's first sound (a short
// effect from new Audio(url)) and for its music (an <audio> built by script whose .ogg answers
// 404 and whose .mp3 plays), both started by the first click on the page as on a game's title
// screen (a browser lets sound start only after a gesture). The page says "loaded" once it is up,
// and gives its figures as "firstsound": in the shell's log as "R <what> {...}", in a browser to
// POST /<what> on the server the page came from.
(function () {
  'use strict';
  function tell(what, value) {
    var text = JSON.stringify(value);
    if (window.KavoNative) {
      window.KavoNative.post({ cmd: 'log', msg: 'R ' + what + ' ' + text });
    } else {
      fetch('/' + what, { method: 'POST', body: text });
    }
  }

  // Resolves to [play() to playing, click to playing, play() to the element's "loadstart"]: the
  // second also holds the time the click waited before the page could handle it (the engine busy
  // with something else); the third is how long the file took to reach the engine's media
  // pipeline (in the shell, the media script's fetch of the whole file and its blob: URL), which
  // then starts the sound. A "loadstart" before play() counts as 0.
  function timed(el, clicked) {
    return new Promise(function (resolve) {
      var began = performance.now();
      var loadstart = null;
      el.addEventListener('loadstart', function () {
        loadstart = Math.max(0, performance.now() - began);
      }, { once: true });
      el.addEventListener('playing', function () {
        var now = performance.now();
        resolve([now - began, now - clicked, loadstart === null ? 0 : loadstart]);
      }, { once: true });
      el.play().catch(function (e) {
        resolve(['rejected: ' + e.name, 'rejected', 'rejected']);
      });
    });
  }

  function start(event) {
    var music = document.createElement('audio');
    ['media/music.ogg', 'media/music.mp3'].forEach(function (src) {
      var s = document.createElement('source');
      s.src = src;
      music.appendChild(s);
    });
    document.body.appendChild(music);
    // The event's time stamp is on the clock of performance.now(), taken from the input event as
    // the engine got it (good to some tens of milliseconds); an engine that gives none (zero) has
    // the click counted from here.
    var clicked = event.timeStamp > 0 ? event.timeStamp : performance.now();
    Promise.all([timed(new Audio('media/effect.wav'), clicked), timed(music, clicked)])
      .then(function (ms) {
        tell('firstsound', { effect: ms[0][0], music: ms[1][0],
                             effectFromClick: ms[0][1], musicFromClick: ms[1][1],
                             effectLoadstart: ms[0][2], musicLoadstart: ms[1][2] });
      });
  }

  window.addEventListener('click', start, { once: true });
  window.addEventListener('load', function () { tell('loaded', {}); });
  if (window.KavoNative) window.KavoNative.post({ cmd: 'ready' });
})();
