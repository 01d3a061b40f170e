// Sound the way real games set it up: an <audio> whose first <source>s fail, and a pool of
// copies cloned from one new Audio() before its file has arrived. Each element reports, once it
// plays, "R <key> {...}" with what the page sees of it and how far currentTime moved.
(function () {
  'use strict';
  function report(key, value) {
    window.KavoNative.post({ cmd: 'log', msg: 'R ' + key + ' ' + JSON.stringify(value) });
  }

  function watch(key, el) {
    var errors = 0;
    el.addEventListener('error', function () { errors++; });
    var seen = { playing: false };
    el.addEventListener('playing', function () { seen.playing = true; });
    var start = null;
    var promise = el.play();
    promise.then(function () {
      start = el.currentTime;
      setTimeout(function () {
        report(key, { settled: 'resolved', playing: seen.playing,
                      advanced: el.currentTime - start > 0.2, errors: errors,
                      attr: el.getAttribute('src'), src: el.src, currentSrc: el.currentSrc });
        el.pause();
      }, 900);
    }, function (e) {
      report(key, { settled: 'rejected', reason: String(e), errors: errors });
    });
  }

  watch('fallback', document.getElementById('fallback'));

  var first = new Audio('media/tone.wav');
  var pool = [first, first.cloneNode(), first.cloneNode(true)];
  pool.forEach(function (el, i) { watch('pool' + i, el); });

  window.KavoNative.post({ cmd: 'ready' });
})();
