/* Kavo Dash — sound effects and the music loop, plain HTML media elements. */
(function (K) {
  'use strict';

  var EFFECTS = { gem: 4, dash: 2, hit: 2, win: 1 };

  function quietly(promise) {
    // Playback may be refused (no device, no user gesture yet): not worth a fuss.
    if (promise && typeof promise.catch === 'function') promise.catch(function () {});
  }

  function createAudio() {
    var volume = 0.7;
    var musicOn = true;
    var musicWanted = false;
    var pools = {};
    var music = null;

    function make(src) {
      var a = new Audio(src);
      a.preload = 'auto';
      return a;
    }

    function pool(name) {
      if (!pools[name]) {
        var list = [];
        for (var i = 0; i < EFFECTS[name]; i++) list.push(make('audio/' + name + '.ogg'));
        pools[name] = { list: list, next: 0 };
      }
      return pools[name];
    }

    function theme() {
      if (!music) {
        music = make('audio/theme.ogg');
        music.loop = true;
      }
      return music;
    }

    function applyMusic() {
      var m = theme();
      m.volume = Math.min(1, volume * 0.45);
      if (musicWanted && musicOn && volume > 0) {
        if (m.paused) quietly(m.play());
      } else if (!m.paused) {
        m.pause();
      }
    }

    return {
      play: function (name) {
        if (!EFFECTS[name] || volume <= 0) return;
        var p = pool(name);
        var a = p.list[p.next];
        p.next = (p.next + 1) % p.list.length;
        try {
          a.volume = volume;
          a.currentTime = 0;
        } catch (e) { /* not loaded yet */ }
        quietly(a.play());
      },
      setVolume: function (v) {
        volume = Math.min(1, Math.max(0, v));
        applyMusic();
      },
      setMusicEnabled: function (on) {
        musicOn = !!on;
        applyMusic();
      },
      // The game says when music would fit (running) and when it would not.
      music: function (wanted) {
        musicWanted = !!wanted;
        applyMusic();
      },
      warm: function () {
        Object.keys(EFFECTS).forEach(pool);
        theme();
      }
    };
  }

  K.createAudio = createAudio;
})(globalThis.KavoDash || (globalThis.KavoDash = {}));
