// Reads each of test_read_file.py's cases with KavoNative.readFile and reports what came back
// ("R read <json>" lines) and what fetch() gets for the same link, then reloads itself, reads one
// file again in the new document and says it is ready.
(function () {
  var native = window.KavoNative;
  function report(key, value) {
    native.post({ cmd: 'log', msg: 'R ' + key + ' ' + JSON.stringify(value) });
  }
  function hex(buffer) {
    return Array.prototype.map.call(new Uint8Array(buffer), function (b) {
      return (b < 16 ? '0' : '') + b.toString(16);
    }).join('');
  }
  function digest(buffer) {
    return crypto.subtle.digest('SHA-256', buffer).then(hex);
  }
  // The second load (after the reload below): the page of a new document gets readFile too.
  if (sessionStorage.getItem('reloaded')) {
    native.readFile('data/blob.bin').then(digest).then(function (sha256) {
      report('after-reload', { sha256: sha256 });
    }, function (e) {
      report('after-reload', { error: String(e) });
    }).then(function () { native.post({ cmd: 'ready' }); });
    return;
  }
  report('api', {
    readFile: typeof native.readFile,
    members: Object.keys(native).sort(),
    leftOnWindow: '__kavoReadFile' in window
  });
  var cases = [
    ['file', 'data/blob.bin'], ['leading-slash', '/data/blob.bin'],
    ['game-url', 'kavo://game/data/blob.bin'], ['escaped-name', 'data/two%20words.txt'],
    ['empty', 'data/empty.bin'], ['missing', 'data/missing.bin'],
    ['escape', '../secret.txt'], ['escape-encoded', '%2e%2e/secret.txt'],
    ['escape-deep', 'data/../../secret.txt'], ['other-origin', 'https://example.com/x'],
    ['link-outside', 'data/outside-link'], ['link-dangling', 'data/dangling-link'],
    ['folder', 'data'], ['folder-slash', 'data/'], ['root', ''], ['not-text', 42],
    ['huge', 'data/huge.bin']
  ];
  Promise.all(cases.map(function (c) {
    return native.readFile(c[1]).then(function (buffer) {
      return digest(buffer).then(function (sha256) {
        return { name: c[0], isArrayBuffer: buffer instanceof ArrayBuffer,
                 length: buffer.byteLength, sha256: sha256 };
      });
    }, function (e) {
      return { name: c[0], error: e.name, code: e.code, message: e.message };
    });
  })).then(function (results) {
    results.forEach(function (r) { report('read', r); });
    return fetch('data/outside-link').then(function (response) {
      return response.arrayBuffer().then(digest).then(function (sha256) {
        report('fetch-link', { status: response.status, sha256: sha256 });
      });
    });
  }).then(function () {
    sessionStorage.setItem('reloaded', '1');
    location.reload();
  });
})();
