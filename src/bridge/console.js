(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.kavo;
  if (!channel || typeof console !== 'object' || console === null) return;
  var postMessage = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var NativeError = Error;

  function describe(value) {
    if (typeof value === 'string') return value;
    if (value instanceof NativeError) {
      var head = String(value);
      var stack = value.stack ? String(value.stack) : '';
      return stack ? head + '\n' + stack : head;
    }
    if (value === undefined || typeof value === 'function' || typeof value === 'symbol' ||
        typeof value === 'bigint') {
      return String(value);
    }
    try {
      var text = stringify(value);
      if (text !== undefined) return text;
    } catch (e) {}
    return String(value);
  }

  function format(args) {
    var rest = Array.prototype.slice.call(args);
    var parts = [];
    if (typeof rest[0] === 'string' && rest.length > 1) {
      var first = rest.shift();
      parts.push(first.replace(/%([sdifoOc%])/g, function (whole, kind) {
        if (kind === '%') return '%';
        if (rest.length === 0) return whole;
        var value = rest.shift();
        switch (kind) {
          case 's': return typeof value === 'string' ? value : describe(value);
          case 'd': case 'i': return String(parseInt(value, 10));
          case 'f': return String(parseFloat(value));
          case 'c': return '';
          default: return describe(value);
        }
      }));
    }
    for (var i = 0; i < rest.length; i++) parts.push(describe(rest[i]));
    return parts.join(' ');
  }

  ['log', 'info', 'warn', 'error', 'debug'].forEach(function (level) {
    var original = console[level];
    console[level] = function () {
      try {
        postMessage({ cmd: 'log', level: level, msg: format(arguments) });
      } catch (e) {}
      if (typeof original === 'function') return original.apply(this, arguments);
      return undefined;
    };
  });
})();
