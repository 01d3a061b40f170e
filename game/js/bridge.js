/* Kavo Dash — talking to the desktop app.
 * Inside the app, window.KavoNative is there before any of our scripts run.
 * In a plain browser it is missing: progress then lives in memory only and
 * the store is simply offline. */
(function (K) {
  'use strict';

  var NET_TIMEOUT_MS = 25000;

  function createBridge(root) {
    var native = root.KavoNative && typeof root.KavoNative.post === 'function' ? root.KavoNative : null;
    var nextId = 1;
    var pending = {};
    var lastSave = null;
    var later = root.setTimeout ? root.setTimeout.bind(root) : setTimeout;
    var cancel = root.clearTimeout ? root.clearTimeout.bind(root) : clearTimeout;

    function post(msg) {
      if (!native) return false;
      try {
        native.post(msg);
        return true;
      } catch (e) {
        return false;
      }
    }

    function settle(id, status, text) {
      var p = pending[id];
      if (!p) return false;
      delete pending[id];
      cancel(p.timer);
      try {
        p.done(status, text);
      } catch (e) {
        later(function () { throw e; }, 0);
      }
      return true;
    }

    var bridge = {
      hasNative: !!native,
      platform: native && typeof native.platform === 'string' ? native.platform : 'web',
      appVersion: native && native.appVersion != null ? String(native.appVersion) : 'dev',

      initialSave: function () {
        return native ? native.initialSave : null;
      },

      // Hands one save (JSON text) to the app. Without the app we just keep it.
      save: function (json) {
        lastSave = json;
        post({ cmd: 'save', json: json });
      },

      lastSave: function () { return lastSave; },

      log: function (msg) { post({ cmd: 'log', level: 'info', msg: String(msg) }); },
      ready: function () { post({ cmd: 'ready' }); },
      openURL: function (url) { return post({ cmd: 'openURL', url: url }); },

      // Asks the app's store relay; done(status, text) is called exactly once,
      // never synchronously. Status 0 means no answer (offline).
      net: function (method, path, body, done) {
        var id = nextId++;
        pending[id] = { done: done, timer: later(function () { settle(id, 0, ''); }, NET_TIMEOUT_MS) };
        var msg = { cmd: 'net', id: id, method: method, path: path };
        if (body != null) msg.body = body;
        if (!post(msg)) later(function () { settle(id, 0, ''); }, 0);
        return id;
      },

      reply: function (id, status, text) {
        return settle(Number(id), Number(status) || 0, text == null ? '' : String(text));
      },

      pendingCount: function () { return Object.keys(pending).length; }
    };

    root.KavoNet = {
      reply: function (id, status, text) { bridge.reply(id, status, text); }
    };
    return bridge;
  }

  K.createBridge = createBridge;
})(globalThis.KavoDash || (globalThis.KavoDash = {}));
