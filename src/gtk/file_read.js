// KavoNative.readFile(path): a game file as an ArrayBuffer, for large assets. The web process
// extension leaves its function on the window of game pages (gtk/webext/file_reader.cc) before
// any script runs; this script, run at document start after the bootstrap script, takes it away
// again and adds readFile to the native object, so that the page sees readFile and nothing else.
// The extension answers through `settle`, which settles the promise from a timer task of the
// page: a promise settled there runs its reactions like any other, where one settled from the
// extension's own call into the engine would wait for the page's next task.
(function () {
  var native = window.__kavoReadFile;
  try { delete window.__kavoReadFile; } catch (e) {}
  var target = window.KavoNative;
  if (typeof native !== 'function' || !target) return;
  var later = window.setTimeout.bind(window), Err = Error, TypeErr = TypeError, Prom = Promise;
  target.readFile = function (path) {
    return new Prom(function (resolve, reject) {
      if (typeof path !== 'string') {
        reject(new TypeErr('KavoNative.readFile needs a path (a string)'));
        return;
      }
      native(path, function settle(buffer, code, message) {
        later(function () {
          if (!code) { resolve(buffer); return; }
          var error = new Err('KavoNative.readFile: ' + message);
          error.code = code;
          reject(error);
        }, 0);
      });
    });
  };
})();
