// Plays a sound; once its time has moved on, sends the shell a command it does not know (the
// shell logs an error for it) and reports "R played {advanced}".
(function () {
  'use strict';

  function report(key, value) {
    window.KavoNative.post({ cmd: 'log', msg: 'R ' + key + ' ' + JSON.stringify(value) });
  }

  var audio = new Audio('media/tone.wav');
  audio.addEventListener('playing', function () {
    var start = audio.currentTime;
    var tries = 0;
    (function check() {
      if (audio.currentTime > start || tries++ >= 200) {
        window.KavoNative.post({ cmd: 'noSuchCommand' });
        report('played', { advanced: audio.currentTime > start });
      } else {
        setTimeout(check, 50);
      }
    })();
  }, { once: true });
  audio.play().catch(function (e) {
    report('played', { rejected: String(e && e.name) });
  });
})();
