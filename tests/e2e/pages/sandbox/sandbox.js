// What a game needs of its web process, checked from inside it:
// - "R draw {flat, gl}": the colour read back from a 2D canvas filled with #e04030 and from a
//   WebGL canvas cleared to #3080e0 (both stay on screen, side by side, at the page's top left);
// - "R storage {local, indexed}": with ?token=T&phase=write the page stores T in localStorage and
//   in an IndexedDB database and reports what it stored; with ?phase=read it reports what it
//   finds there (null for nothing).
// "ready" follows both reports.
(function () {
  'use strict';
  var query = new URLSearchParams(location.search);
  var token = query.get('token');
  var phase = query.get('phase') || 'read';

  function report(key, value) {
    window.KavoNative.post({ cmd: 'log', msg: 'R ' + key + ' ' + JSON.stringify(value) });
  }
  function hex(r, g, b) {
    return '#' + [r, g, b].map(function (v) { return (v < 16 ? '0' : '') + v.toString(16); }).join('');
  }

  function draw() {
    var flat = document.getElementById('flat').getContext('2d');
    flat.fillStyle = '#e04030';
    flat.fillRect(0, 0, 200, 150);
    var p = flat.getImageData(100, 75, 1, 1).data;
    var result = { flat: hex(p[0], p[1], p[2]), gl: null };
    var gl = document.getElementById('gl').getContext('webgl', { preserveDrawingBuffer: true });
    if (gl) {
      gl.clearColor(0x30 / 255, 0x80 / 255, 0xe0 / 255, 1);
      gl.clear(gl.COLOR_BUFFER_BIT);
      var q = new Uint8Array(4);
      gl.readPixels(100, 75, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, q);
      result.gl = hex(q[0], q[1], q[2]);
    }
    report('draw', result);
  }

  function openDatabase() {
    return new Promise(function (resolve, reject) {
      var request = indexedDB.open('kavo-sandbox', 1);
      request.onupgradeneeded = function () { request.result.createObjectStore('kv'); };
      request.onsuccess = function () { resolve(request.result); };
      request.onerror = function () { reject(request.error); };
    });
  }
  function transact(db, mode, work) {
    return new Promise(function (resolve, reject) {
      var tx = db.transaction('kv', mode);
      var request = work(tx.objectStore('kv'));
      tx.oncomplete = function () { resolve(request.result === undefined ? null : request.result); };
      tx.onerror = function () { reject(tx.error); };
    });
  }

  function storage() {
    if (phase === 'write') localStorage.setItem('token', token);
    var local = localStorage.getItem('token');
    return openDatabase().then(function (db) {
      var step = phase === 'write'
        ? transact(db, 'readwrite', function (s) { return s.put(token, 'token'); })
        : Promise.resolve();
      return step.then(function () {
        return transact(db, 'readonly', function (s) { return s.get('token'); });
      });
    }).then(function (indexed) {
      report('storage', { local: local, indexed: indexed });
    }, function (error) {
      report('storage', { local: local, error: String(error) });
    });
  }

  draw();
  storage().then(function () { window.KavoNative.post({ cmd: 'ready' }); });
})();
