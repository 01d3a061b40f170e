// Times from play() to the "playing" event, in milliseconds, for a page's first sound (a short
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

  function timed(el) {
    return new Promise(function (resolve) {
      var began = performance.now();
      el.addEventListener('playing', function () {
        resolve(performance.now() - began);
      }, { once: true });
      el.play().catch(function (e) { resolve('rejected: ' + e.name); });
    });
  }

  function start() {
    var music = document.createElement('audio');
    ['media/music.ogg', 'media/music.mp3'].forEach(function (src) {
      var s = document.createElement('source');
      s.src = src;
      music.appendChild(s);
    });
    document.body.appendChild(music);
    Promise.all([timed(new Audio('media/effect.wav')), timed(music)]).then(function (ms) {
      tell('firstsound', { effect: ms[0], music: ms[1] });
    });
  }

  window.addEventListener('click', start, { once: true });
  window.addEventListener('load', function () { tell('loaded', {}); });
  if (window.KavoNative) window.KavoNative.post({ cmd: 'ready' });
})();
