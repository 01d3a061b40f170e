// A game's keyboard, as the shell's key tests need it. Every keydown that reaches the page is
// reported as "R key {name, prevented}"; the page calls preventDefault() on the keys the query
// names, as a game does with the keys it uses as controls:
//   prevent=all        every key
//   prevent=ctrl+w,... the listed keys only (names as reported: ctrl+, shift+, alt+, then e.key)
//   (absent)           none
// It also reports command words ("R cmd <word>"), answers "flushSave" with {"tag": "keys"},
// and reports its size after a resize settles ("R size [w, h]").
(function () {
  'use strict';
  var params = new URLSearchParams(location.search);
  // A "+" in a query reads as a blank; the names hold "+" and never a blank.
  var prevent = (params.get('prevent') || '').split(',').filter(Boolean).map(function (name) {
    return name.replace(/ /g, '+');
  });

  function post(message) { window.KavoNative.post(message); }
  function report(key, value) {
    post({ cmd: 'log', msg: 'R ' + key + ' ' + JSON.stringify(value) });
  }
  function nameOf(e) {
    return (e.ctrlKey ? 'ctrl+' : '') + (e.shiftKey ? 'shift+' : '') + (e.altKey ? 'alt+' : '') +
        e.key.toLowerCase();
  }

  window.KavoGame = {
    command: function (word) {
      report('cmd', word);
      if (word === 'flushSave') post({ cmd: 'save', json: { tag: 'keys' } });
    }
  };

  window.addEventListener('keydown', function (e) {
    if (e.key === 'Control' || e.key === 'Shift' || e.key === 'Alt') return;
    var name = nameOf(e);
    var stop = prevent.indexOf('all') >= 0 || prevent.indexOf(name) >= 0;
    if (stop) e.preventDefault();
    report('key', { name: name, prevented: stop });
  });

  var resizeTimer = null;
  window.addEventListener('resize', function () {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(function () {
      report('size', [window.innerWidth, window.innerHeight]);
    }, 400);
  });

  report('load', { size: [window.innerWidth, window.innerHeight] });
  post({ cmd: 'ready' });
})();
