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

  // The error events of <source> children, by the id of their element.
  var sourceErrors = { fallback: [], nothing: [] };
  document.addEventListener('error', function (e) {
    var t = e.target;
    if (t instanceof HTMLSourceElement && t.parentNode && sourceErrors[t.parentNode.id]) {
      sourceErrors[t.parentNode.id].push(t.getAttribute('src'));
    }
  }, true);

  var fallback = document.getElementById('fallback');
  watch('fallback', fallback);
  fallback.addEventListener('playing', function () {
    setTimeout(function () { report('skipped', sourceErrors.fallback); }, 900);
  }, { once: true });

  var first = new Audio('media/tone.wav');
  var pool = [first, first.cloneNode(), first.cloneNode(true)];
  pool.forEach(function (el, i) { watch('pool' + i, el); });

  // Every source fails: each <source> gets its error event, the element none, and play()
  // still settles.
  var nothing = document.getElementById('nothing');
  var elementErrors = 0;
  nothing.addEventListener('error', function () { elementErrors++; });
  nothing.play().then(function () { return 'resolved'; }, function (e) { return e.name; })
    .then(function (settled) {
      setTimeout(function () {
        report('nothing', { settled: settled, sourceErrors: sourceErrors.nothing,
                            elementErrors: elementErrors, networkState: nothing.networkState,
                            src: nothing.src, currentSrc: nothing.currentSrc });
      }, 500);
    });

  // One fetch per file: while `once` holds media/once.wav, the test deletes the file and sends
  // "newGame" (Ctrl+N); a copy and a new element for the same file must still play.
  var once = new Audio('media/once.wav');
  once.play().then(function () { report('once', { playing: true }); },
                   function (e) { report('once', { rejected: String(e) }); });
  window.KavoGame = {
    command: function (word) {
      if (word !== 'newGame') return;
      watch('onceCopy', once.cloneNode());
      watch('onceNew', new Audio('media/once.wav'));
    }
  };

  window.KavoNative.post({ cmd: 'ready' });
})();
