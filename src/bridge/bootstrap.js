(function () {
  var save = null;
  var raw = /*@save*/null;
  try { save = raw === null ? null : JSON.parse(raw); } catch (e) { save = null; }
  window.KavoNative = {
    platform: 'mac',
    appVersion: /*@version*/'',
    initialSave: save,
    post: function (msg) { try { window.webkit.messageHandlers.kavo.postMessage(msg); } catch (e) {} }
  };
  function fwd(msg) { try { window.webkit.messageHandlers.kavo.postMessage({ cmd: 'log', level: 'error', msg: String(msg) }); } catch (e) {} }
  window.addEventListener('error', function (e) {
    var t = e.target;
    if (t && t !== window && (t.src || t.href)) fwd('failed to load ' + (t.src || t.href));
    else fwd((e.message || 'error') + (e.filename ? ' @ ' + e.filename + ':' + e.lineno : ''));
  }, true);
  window.addEventListener('unhandledrejection', function (e) { fwd('unhandled rejection: ' + (e.reason && (e.reason.stack || e.reason))); });
  /*@release{*/document.addEventListener('contextmenu', function (e) { e.preventDefault(); }, true);/*}@*/
})();
