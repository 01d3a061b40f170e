// Picks the "json" text out of a posted value that is a plain save: an object (not an array) with
// "cmd" the text "save" and "json" a text without unpaired surrogates, whose other members are all
// text, numbers, booleans, null or undefined, and that has no toJSON of its own to change how it
// serialises. For such a value the general path (the whole value as JSON, parsed again) reads
// exactly this text; for any other value the helper gives null and the message takes that path.
// Taking the text alone spares a multi-megabyte save the round trip through JSON.
// The shell evaluates this file once in the script context its posted values arrive in and calls
// the function it evaluates to with each message's value.
(function (b) {
  try {
    if (typeof b !== 'object' || b === null || Array.isArray(b) || 'toJSON' in b) return null;
    var own = Object.prototype.hasOwnProperty;
    if (!own.call(b, 'cmd') || b.cmd !== 'save') return null;
    if (!own.call(b, 'json') || typeof b.json !== 'string') return null;
    var keys = Object.keys(b);
    for (var i = 0; i < keys.length; i++) {
      var v = b[keys[i]], t = typeof v;
      if (keys[i] !== 'json' && v !== null && t !== 'string' && t !== 'number' &&
          t !== 'boolean' && t !== 'undefined') return null;
    }
    if (typeof b.json.isWellFormed !== 'function' || !b.json.isWellFormed()) return null;
    return b.json;
  } catch (e) {
    return null;
  }
})
