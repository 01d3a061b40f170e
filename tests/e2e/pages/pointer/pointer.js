// Pointer lock as a game asks for it: the key "l" calls requestPointerLock() on the page's body
// and the outcome is reported as "R lock {...}": "locked" on pointerlockchange with the body
// locked, "error" on pointerlockerror, and whether the call itself threw. The key "u" lets the
// lock go (reported as "R lock {event: 'unlocked'}"). It answers "flushSave" with
// {"tag": "pointer"}.
(function () {
  'use strict';
  function post(message) { window.KavoNative.post(message); }
  function report(key, value) {
    post({ cmd: 'log', msg: 'R ' + key + ' ' + JSON.stringify(value) });
  }

  window.KavoGame = {
    command: function (word) {
      if (word === 'flushSave') post({ cmd: 'save', json: { tag: 'pointer' } });
    }
  };

  document.addEventListener('pointerlockchange', function () {
    report('lock', { event: document.pointerLockElement === document.body ? 'locked' : 'unlocked' });
  });
  document.addEventListener('pointerlockerror', function () { report('lock', { event: 'error' }); });

  window.addEventListener('keydown', function (e) {
    if (e.key === 'l') {
      try {
        var result = document.body.requestPointerLock();
        // Newer engines give a promise; its rejection is the same refusal as the error event.
        if (result && typeof result.catch === 'function') result.catch(function () {});
      } catch (error) {
        report('lock', { event: 'threw', name: error.name });
      }
    } else if (e.key === 'u') {
      document.exitPointerLock();
    }
  });

  post({ cmd: 'ready' });
})();
