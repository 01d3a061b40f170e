// Music the way games start it: play() from script on elements whose first source answers 404.
// The game's music (an <audio> built by script, an .ogg that is missing and then an .mp3) starts
// at once and plays to its end, as does the muted "split" element of the markup, played while
// the parser has given it only its first source; the other ways (markup, new Audio() with
// <source> children, <video>, autoplay, and an element none of whose sources loads) start on
// "newGame", so that the sound recorded before then is the music's alone. Each case reports
// "R <key> {...}" once its currentTime has moved on, or once play() was rejected.
(function () {
  'use strict';
  function report(key, value) {
    window.KavoNative.post({ cmd: 'log', msg: 'R ' + key + ' ' + JSON.stringify(value) });
  }

  function source(el, src, type) {
    var s = document.createElement('source');
    s.src = src;
    if (type) s.type = type;
    el.appendChild(s);
  }

  function outcome(key, el, promise) {
    var playing = false;
    var errors = 0;
    el.addEventListener('playing', function () { playing = true; });
    el.addEventListener('error', function () { errors++; });
    promise.then(function () {
      // Reported once currentTime has moved on by a fifth of a second, or after 20 s without.
      var start = el.currentTime;
      var waited = 0;
      var timer = setInterval(function () {
        var advanced = el.currentTime - start > 0.2;
        if (!advanced && (waited += 100) < 20000) return;
        clearInterval(timer);
        report(key, { settled: 'resolved', playing: playing, advanced: advanced, errors: errors,
                      currentSrc: el.currentSrc });
        if (key !== 'music') el.pause();
      }, 100);
    }, function (e) {
      // Reported once the engine has given up on the sources too (NETWORK_NO_SOURCE), which
      // takes a while on a busy machine, or after 20 s without.
      var waited = 0;
      var timer = setInterval(function () {
        if (el.networkState !== el.NETWORK_NO_SOURCE && (waited += 100) < 20000) return;
        clearInterval(timer);
        report(key, { settled: e.name, playing: playing, networkState: el.networkState });
      }, 100);
    });
  }

  var music = document.createElement('audio');
  source(music, 'media/music.ogg', 'audio/ogg');
  source(music, 'media/tone.mp3', 'audio/mpeg');
  document.body.appendChild(music);
  outcome('music', music, music.play());
  music.addEventListener('ended', function () { report('musicEnded', {}); });
  var split = document.getElementById('split');
  outcome('split', split, window.splitPlay);

  function others() {
    var markup = document.getElementById('markup');
    outcome('markup', markup, markup.play());

    // Played before it is in the document, sources without types.
    var built = document.createElement('audio');
    source(built, 'media/music.ogg');
    source(built, 'media/tone.mp3');
    outcome('built', built, built.play());
    document.body.appendChild(built);

    // new Audio() with <source> children, never in the document.
    var audio = new Audio();
    source(audio, 'media/music.ogg');
    source(audio, 'media/tone.mp3', 'audio/mpeg');
    outcome('audio', audio, audio.play());

    var video = document.createElement('video');
    video.muted = true;
    source(video, 'media/intro.webm', 'video/webm');
    source(video, 'media/clip.webm', 'video/webm');
    document.body.appendChild(video);
    outcome('video', video, video.play());

    // Started by the engine: its promise is the "playing" event.
    var auto = document.createElement('div');
    auto.innerHTML = '<audio autoplay><source src="media/music.ogg">' +
                     '<source src="media/tone.mp3"></audio>';
    var autoEl = auto.firstChild;
    outcome('autoplay', autoEl, new Promise(function (resolve) {
      autoEl.addEventListener('playing', resolve, { once: true });
    }));
    document.body.appendChild(auto);

    // No source loads: play() is rejected, not left open.
    var none = new Audio();
    source(none, 'media/music.ogg');
    source(none, 'media/missing.mp3');
    outcome('none', none, none.play());
  }

  window.KavoGame = { command: function (word) { if (word === 'newGame') others(); } };
  window.KavoNative.post({ cmd: 'ready' });
})();
