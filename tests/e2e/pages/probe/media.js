// Media from the game scheme, in the ways a game creates it: markup, <source> children,
// new Audio(url) with a relative URL, innerHTML, and setAttribute on a file that does not exist.
// Each element reports what the page can see of it.
(function () {
  'use strict';
  function post(message) { window.KavoNative.post(message); }
  function report(key, value) { post({ cmd: 'log', msg: 'R ' + key + ' ' + JSON.stringify(value) }); }
  function once(el, name) {
    return new Promise(function (resolve) { el.addEventListener(name, resolve, { once: true }); });
  }
  function failOn(el, key) {
    el.addEventListener('error', function () {
      report(key, { error: el.error && el.error.code, src: el.src });
    });
  }
  window.KavoGame = { command: function (word) { report('cmd', word); } };

  // new Audio with a relative URL, played at once: play() is held until the bytes are in.
  var audio = new Audio('media/tone.ogg');
  failOn(audio, 'audio');
  var audioSrc = { src: audio.src, attr: audio.getAttribute('src') };
  audio.play().then(function () {
    var start = audio.currentTime;
    setTimeout(function () {
      report('audio', { playing: true, src: audioSrc.src, attr: audioSrc.attr,
                        currentSrc: audio.currentSrc, duration: audio.duration,
                        advanced: audio.currentTime - start, isAudio: audio instanceof Audio });
    }, 800);
  }, function (e) { report('audio', { rejected: String(e) }); });

  var markup = document.getElementById('markup');
  failOn(markup, 'markup');
  var markupReady = markup.readyState >= 1 ? Promise.resolve() : once(markup, 'loadedmetadata');
  markupReady.then(function () {
    report('markup', { duration: markup.duration, src: markup.src,
                       attr: markup.getAttribute('src'), currentSrc: markup.currentSrc });
  });

  var video = document.getElementById('video');
  failOn(video, 'video');
  var videoReady = video.readyState >= 1 ? Promise.resolve() : once(video, 'loadedmetadata');
  videoReady.then(function () {
    var seeked = once(video, 'seeked');
    video.currentTime = 2.5;
    return seeked;
  }).then(function () {
    report('video', { duration: video.duration, currentTime: video.currentTime,
                      currentSrc: video.currentSrc, src: video.src,
                      sources: video.querySelectorAll('source').length });
  });

  var holder = document.getElementById('holder');
  holder.innerHTML = '<audio preload="auto" src="media/tone.wav"></audio>';
  var injected = holder.firstChild;
  failOn(injected, 'injected');
  once(injected, 'loadedmetadata').then(function () {
    report('injected', { duration: injected.duration, currentSrc: injected.currentSrc });
  });

  // The src property, changed again before the first file has arrived: the last one wins.
  var switched = document.createElement('audio');
  failOn(switched, 'switched');
  switched.preload = 'auto';
  switched.src = 'media/tone.wav';
  switched.src = 'kavo://game/media/tone.ogg';
  document.body.appendChild(switched);
  once(switched, 'loadedmetadata').then(function () {
    report('switched', { src: switched.src, currentSrc: switched.currentSrc,
                         attr: switched.getAttribute('src'), duration: switched.duration });
  });

  var missing = document.getElementById('missing');
  failOn(missing, 'missing');
  missing.setAttribute('src', 'media/missing.wav');

  post({ cmd: 'ready' });
})();
