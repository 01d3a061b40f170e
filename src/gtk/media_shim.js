(function () {
  'use strict';
  var MediaProto = HTMLMediaElement.prototype;
  var SourceProto = HTMLSourceElement.prototype;
  var ElementProto = Element.prototype;
  var mediaSrc = Object.getOwnPropertyDescriptor(MediaProto, 'src');
  var mediaCurrentSrc = Object.getOwnPropertyDescriptor(MediaProto, 'currentSrc');
  if (!mediaSrc || !mediaSrc.set || !mediaCurrentSrc) return;
  var nativeSetAttribute = ElementProto.setAttribute;
  var nativeGetAttribute = ElementProto.getAttribute;
  var nativeHasAttribute = ElementProto.hasAttribute;
  var nativeRemoveAttribute = ElementProto.removeAttribute;
  var nativeRemoveChild = Node.prototype.removeChild;
  var nativeAppendChild = Node.prototype.appendChild;
  var nativeCloneNode = Node.prototype.cloneNode;
  var nativeQueryAll = Element.prototype.querySelectorAll;
  var nativeAddListener = EventTarget.prototype.addEventListener;
  var nativeRemoveListener = EventTarget.prototype.removeEventListener;
  var nativePlay = MediaProto.play;
  var nativePause = MediaProto.pause;
  var nativeLoad = MediaProto.load;
  var nativeFetch = window.fetch;
  var createObjectURL = URL.createObjectURL;
  var revokeObjectURL = URL.revokeObjectURL;
  var NativeURL = URL;
  var NativeAudio = window.Audio;

  // Media element -> { attr, url, fromSource, entry, pending, token, plays, sources, rest }.
  var states = new WeakMap();
  // Game URL -> { bytes: Promise of a Blob, blob: its blob: URL once there, users }: the one fetch
  // and the one blob URL that every element playing that file shares.
  var files = new Map();
  function hasFailed(el, url) {
    var urls = failed.get(el);
    return urls !== undefined && urls.indexOf(url) >= 0;
  }
  // Media element -> the game URLs that could not be loaded for it, so that the engine's own
  // attempt at it, which follows, is not taken over again.
  var failed = new WeakMap();
  var collected = typeof FinalizationRegistry === 'function'
      ? new FinalizationRegistry(function (entry) { letGo(entry); }) : null;

  function fileFor(url) {
    var entry = files.get(url);
    if (!entry) {
      entry = { url: url, blob: null, data: null, users: 0 };
      entry.bytes = nativeFetch.call(window, url).then(function (response) {
        if (!response.ok) throw new Error('status ' + response.status);
        return response.blob();
      }).then(function (bytes) {
        if (files.get(url) === entry && entry.blob === null) {
          entry.data = bytes;
          entry.blob = createObjectURL(bytes);
        }
        return entry;
      }, function (e) {
        if (files.get(url) === entry) files.delete(url);
        throw e;
      });
      files.set(url, entry);
    }
    entry.users++;
    return entry;
  }

  function letGo(entry) {
    if (--entry.users > 0) return;
    if (files.get(entry.url) === entry) files.delete(entry.url);
    if (entry.blob !== null) revokeObjectURL(entry.blob);
    entry.blob = null;
    entry.data = null;
  }

  function isMedia(node) { return node instanceof HTMLMediaElement; }
  function isSrcName(name) { return String(name).toLowerCase() === 'src'; }

  // The absolute game URL that `text` names from this document, or null for any other URL.
  function gameURL(text) {
    if (text === null || text === undefined) return null;
    try {
      var url = new NativeURL(String(text), document.baseURI);
      return url.protocol === 'kavo:' ? url.href : null;
    } catch (e) {
      return null;
    }
  }

  function abortError(why) {
    return new DOMException('The play() request was interrupted by ' + why + '.', 'AbortError');
  }

  function rejectPlays(st, why) {
    var plays = st.plays;
    st.plays = [];
    plays.forEach(function (p) { p.reject(abortError(why)); });
  }

  function runPlays(el, st) {
    var plays = st.plays;
    st.plays = [];
    plays.forEach(function (p) {
      var result;
      try { result = nativePlay.call(el); } catch (e) { p.reject(e); return; }
      Promise.resolve(result).then(p.resolve, p.reject);
    });
  }

  function forgetBlob(st) {
    if (!st.entry) return;
    if (collected) collected.unregister(st);
    var entry = st.entry;
    st.entry = null;
    st.blob = null;
    letGo(entry);
  }

  // Whether a blob of this element's kind decodes: a detached probe element loads it first, so
  // that a file the engine cannot play is passed over for the next <source> without an error
  // on the page's element.
  function decodes(el, blob) {
    return new Promise(function (resolve) {
      var probe = document.createElement(el.localName);
      function done(ok) {
        nativeRemoveListener.call(probe, 'loadedmetadata', yes);
        nativeRemoveListener.call(probe, 'error', no);
        nativeRemoveAttribute.call(probe, 'src');
        resolve(ok);
      }
      function yes() { done(true); }
      function no() { done(false); }
      nativeAddListener.call(probe, 'loadedmetadata', yes);
      nativeAddListener.call(probe, 'error', no);
      probe.preload = 'metadata';
      probe.muted = true;
      nativeSetAttribute.call(probe, 'src', blob);
    });
  }

  // The media type that the first bytes of `blob` show (its container's signature), or null
  // when they show none this script knows.
  function sniff(el, blob) {
    var kind = el.localName === 'video' ? 'video/' : 'audio/';
    return blob.slice(0, 12).arrayBuffer().then(function (buffer) {
      var b = new Uint8Array(buffer);
      function text(at, word) {
        for (var i = 0; i < word.length; i++) {
          if (b[at + i] !== word.charCodeAt(i)) return false;
        }
        return b.length >= at + word.length;
      }
      if (text(0, 'RIFF') && text(8, 'WAVE')) return 'audio/wav';
      if (text(0, 'OggS')) return kind + 'ogg';
      if (text(0, 'fLaC')) return 'audio/flac';
      if (text(0, 'ID3')) return 'audio/mpeg';
      if (text(4, 'ftyp')) return kind + 'mp4';
      if (b[0] === 0x1a && b[1] === 0x45 && b[2] === 0xdf && b[3] === 0xa3) return kind + 'webm';
      if (b.length >= 2 && b[0] === 0xff && (b[1] & 0xe0) === 0xe0) {
        return (b[1] & 0x06) === 0 ? 'audio/aac' : 'audio/mpeg';  // ADTS has no layer bits
      }
      return null;
    }, function () { return null; });
  }

  // Whether a <source> file is worth handing to the page's element: one whose bytes begin as a
  // container the engine says it plays is taken as it is (a probe costs a second pipeline, a
  // tenth of a second or more before the first sound); any other is loaded on a probe first.
  function usable(el, blob, bytes) {
    if (!bytes) return decodes(el, blob);
    return sniff(el, bytes).then(function (type) {
      return type !== null && el.canPlayType(type) !== '' ? true : decodes(el, blob);
    });
  }

  // The error events of the <source> children passed over, fired once they are back in place,
  // as the engine fires them on a source it could not use.
  function fireSourceErrors(sources) {
    sources.forEach(function (source) { source.dispatchEvent(new Event('error')); });
  }

  function noSupportedSources() {
    return new DOMException('The element has no supported sources.', 'NotSupportedError');
  }

  function restoreSources(el, st) {
    var sources = st.sources;
    st.sources = null;
    if (sources) sources.forEach(function (s) { nativeAppendChild.call(el, s); });
  }

  // Stops handling `el`: its attribute is left as it is and later loads are the engine's own.
  function release(el) {
    var st = states.get(el);
    if (!st) return;
    st.token++;
    rejectPlays(st, 'a new load request');
    forgetBlob(st);
    restoreSources(el, st);
    states.delete(el);
  }

  // Points `el` at the game URL `url`; `attr` is the text the page wrote (null when the URL came
  // from a <source> child, whose elements are then set aside until the blob is in place, so the
  // engine never starts on them). `rest` holds the later <source> candidates, tried in order when
  // this one cannot be fetched or decoded; the element's own error comes only when none is left.
  function claim(el, url, attr, sources, rest, source, skipped) {
    var st = states.get(el);
    if (st) {
      st.token++;
      rejectPlays(st, 'a new load request');
      restoreSources(el, st);
      forgetBlob(st);
    } else {
      st = { entry: null, blob: null, token: 0, plays: [] };
      states.set(el, st);
    }
    st.url = url;
    st.attr = attr;
    st.fromSource = attr === null;
    st.pending = true;
    st.sources = sources || null;
    st.rest = rest || [];
    st.source = source || null;
    st.skipped = skipped || [];
    st.paused = false;
    st.waiting = false;
    st.closed = false;
    var token = st.token;
    if (st.sources) {
      st.sources.forEach(function (s) { if (s.parentNode === el) nativeRemoveChild.call(el, s); });
    }
    // Without a source the engine stays idle (no error) until the blob URL arrives.
    nativeRemoveAttribute.call(el, 'src');
    var entry = fileFor(url);
    st.entry = entry;
    if (collected) collected.register(el, entry, st);
    entry.bytes.then(function () {
      if (st.token !== token) return undefined;
      return st.fromSource ? usable(el, entry.blob, entry.data) : true;
    }).then(function (ok) {
      if (st.token !== token || ok === undefined) return;
      if (!ok) throw new Error('cannot decode');
      st.pending = false;
      st.blob = entry.blob;
      nativeSetAttribute.call(el, 'src', entry.blob);
      restoreSources(el, st);
      fireSourceErrors(st.skipped);
      st.skipped = [];
      // The engine leaves an element playing from a blob at "enough to play now" short of
      // "enough to play through", the state its autoplay waits for, so autoplay would never
      // start: it is carried out here as a play(), unless the page paused the element first.
      if (el.autoplay && !st.paused && st.plays.length === 0) {
        st.plays.push({ resolve: function () {}, reject: function () {} });
      }
      runPlays(el, st);
    }).catch(function () {
      if (st.token !== token) return;
      if (st.rest.length > 0) {
        tryNext(el, st);
        return;
      }
      if (st.fromSource && document.readyState === 'loading' && el.isConnected) {
        // The parser can stop anywhere in the markup (at a script it must load first, at the end
        // of the bytes it has) and go on in a later task, so an element in the markup may not
        // have all its <source> children yet: those still to come are awaited until the document
        // is parsed, as the engine awaits another <source>, and the element's plays wait too.
        st.waiting = true;
        nativeAddListener.call(document, 'DOMContentLoaded', function () {
          if (st.token === token && st.waiting) giveUp(el, st, url);
        });
        return;
      }
      giveUp(el, st, url);
    });
  }

  // Goes on to the next <source> candidate of `el`, as the engine's resource selection would; the
  // plays waiting for the element wait for that one.
  function tryNext(el, st) {
    var plays = st.plays;
    var paused = st.paused;
    var closed = st.closed;
    st.plays = [];
    var next = st.rest.shift();
    var all = st.sources;
    var left = st.rest;
    var skipped = st.skipped.concat(st.source ? [st.source] : []);
    st.sources = null;  // still set aside, handed on to the next claim
    claim(el, next.url, null, all, left, next.source, skipped);
    st.plays = plays;
    st.paused = paused;
    st.closed = closed;
  }

  // No candidate of `el` could be loaded: the engine is left to fail on the original URLs, so the
  // page gets the usual errors: the media error for a src, the error events of the <source>
  // children for those.
  function giveUp(el, st, url) {
    var held = st.plays;
    st.plays = [];
    var fromSource = st.fromSource;
    release(el);
    // Every candidate has failed; the engine's own attempt at them must not be taken over.
    failed.set(el, fromSource ? chooseSource(el).candidates.map(function (c) { return c.url; })
                              : [url]);
    if (fromSource) {
      nativeLoad.call(el);
      // The engine would wait for another <source> with these promises still open.
      held.forEach(function (p) { p.reject(noSupportedSources()); });
      return;
    }
    nativeSetAttribute.call(el, 'src', url);
    st.plays = held;
    runPlays(el, st);
  }

  // A <source> added to `el` while it waits for the file of an earlier <source> child (markup
  // the parser gives in more than one task, children appended in later tasks): it is set aside
  // with the others, so the engine never starts on it, and tried after them when it names a game
  // file, as the engine's resource selection goes on to a <source> added while it runs. As in
  // chooseSource, a source that names another URL ends the game URLs taken over.
  function lateSource(el, source) {
    var st = states.get(el);
    if (!st || !st.fromSource || !st.pending || source.parentNode !== el) return;
    if (st.sources === null) st.sources = [];
    if (st.sources.indexOf(source) >= 0) return;
    st.sources.push(source);
    nativeRemoveChild.call(el, source);
    var src = nativeGetAttribute.call(source, 'src');
    var type = nativeGetAttribute.call(source, 'type');
    if (st.closed || !src || (type && el.canPlayType(type) === '')) return;
    var url = gameURL(src);
    if (!url) {
      st.closed = true;
      return;
    }
    if (hasFailed(el, url)) return;
    st.rest.push({ url: url, source: source });
    if (st.waiting) {
      st.waiting = false;
      tryNext(el, st);
    }
  }

  function assign(el, value) {
    var url = gameURL(value);
    failed.delete(el);
    if (url) {
      claim(el, url, String(value), null);
    } else {
      release(el);
      mediaSrc.set.call(el, value);
    }
  }

  // The <source> children in the engine's order, and the game URLs among those it may play (a
  // src, and a type it does not rule out). Selection stops at the first source that is not a
  // game URL: from there on the engine's own loading takes over.
  function chooseSource(el) {
    var all = [];
    var candidates = [];
    var open = true;
    for (var c = el.firstElementChild; c; c = c.nextElementSibling) {
      if (!(c instanceof HTMLSourceElement)) continue;
      all.push(c);
      if (!open) continue;
      var src = nativeGetAttribute.call(c, 'src');
      var type = nativeGetAttribute.call(c, 'type');
      if (!src || (type && el.canPlayType(type) === '')) continue;
      var url = gameURL(src);
      if (!url) { open = false; continue; }
      candidates.push({ url: url, source: c });
    }
    return { candidates: candidates, all: all };
  }

  // Takes over a media element the engine is about to load from a game URL.
  function adopt(el) {
    if (states.has(el)) return;
    var attr = nativeGetAttribute.call(el, 'src');
    if (attr !== null) {
      var url = gameURL(attr);
      if (url && !hasFailed(el, url)) claim(el, url, attr, null);
      return;
    }
    var pick = chooseSource(el);
    var left = pick.candidates.filter(function (c) { return !hasFailed(el, c.url); });
    if (left.length > 0) claim(el, left[0].url, null, pick.all, left.slice(1), left[0].source);
  }

  Object.defineProperty(MediaProto, 'src', {
    configurable: true, enumerable: mediaSrc.enumerable,
    get: function () {
      var st = states.get(this);
      if (st) return st.fromSource ? '' : st.url;
      return mediaSrc.get.call(this);
    },
    set: function (value) { assign(this, value); }
  });

  Object.defineProperty(MediaProto, 'currentSrc', {
    configurable: true, enumerable: mediaCurrentSrc.enumerable,
    get: function () {
      var current = mediaCurrentSrc.get.call(this);
      var st = states.get(this);
      return st && st.blob && current === st.blob ? st.url : current;
    }
  });

  ElementProto.setAttribute = function (name, value) {
    if (isMedia(this) && isSrcName(name)) {
      var url = gameURL(String(value));
      failed.delete(this);
      if (url) { claim(this, url, String(value), null); return; }
      release(this);
    }
    return nativeSetAttribute.apply(this, arguments);
  };

  ElementProto.getAttribute = function (name) {
    if (isMedia(this) && isSrcName(name)) {
      var st = states.get(this);
      if (st) return st.attr;
    }
    return nativeGetAttribute.apply(this, arguments);
  };

  ElementProto.hasAttribute = function (name) {
    if (isMedia(this) && isSrcName(name)) {
      var st = states.get(this);
      if (st) return !st.fromSource;
    }
    return nativeHasAttribute.apply(this, arguments);
  };

  ElementProto.removeAttribute = function (name) {
    if (isMedia(this) && isSrcName(name)) release(this);
    return nativeRemoveAttribute.apply(this, arguments);
  };

  MediaProto.play = function () {
    // An element whose sources the engine has not started on yet (play() in the same task as
    // the markup or the <source> children that name them) is taken over now, so that the
    // promise waits for the file rather than being cut off by the switch to the blob URL.
    if (!states.has(this)) adopt(this);
    var st = states.get(this);
    if (st && st.pending) {
      return new Promise(function (resolve, reject) {
        st.plays.push({ resolve: resolve, reject: reject });
      });
    }
    return nativePlay.apply(this, arguments);
  };

  MediaProto.pause = function () {
    var st = states.get(this);
    if (st && st.pending) {
      st.paused = true;
      rejectPlays(st, 'a call to pause()');
    }
    return nativePause.apply(this, arguments);
  };

  MediaProto.load = function () {
    if (!states.has(this)) {
      adopt(this);
      if (states.has(this)) return undefined;
    }
    var st = states.get(this);
    if (st && st.pending) return undefined;  // the load already under way is the new one
    if (st && st.fromSource) {
      release(this);
      adopt(this);
      if (states.has(this)) return undefined;
    }
    return nativeLoad.apply(this, arguments);
  };

  // A copy of a handled element gets the same game URL as a page-written src (sharing the fetch
  // and blob), or its own copies of the <source> children that were set aside, instead of the
  // element's momentary blob: URL or its missing source.
  function adoptCopy(original, copy) {
    var st = states.get(original);
    if (!st) return;
    if (!st.fromSource) {
      claim(copy, st.url, st.attr, null);
      return;
    }
    if (st.sources) {
      st.sources.forEach(function (s) { nativeAppendChild.call(copy, nativeCloneNode.call(s, true)); });
    }
    nativeRemoveAttribute.call(copy, 'src');
    adopt(copy);
  }

  Node.prototype.cloneNode = function () {
    var copy = nativeCloneNode.apply(this, arguments);
    if (this.nodeType !== 1) return copy;
    if (isMedia(this)) adoptCopy(this, copy);
    if (arguments[0] && this.firstElementChild) {
      var originals = nativeQueryAll.call(this, 'audio,video');
      if (originals.length > 0) {
        var copies = nativeQueryAll.call(copy, 'audio,video');
        for (var i = 0; i < originals.length && i < copies.length; i++) {
          adoptCopy(originals[i], copies[i]);
        }
      }
    }
    return copy;
  };

  if (typeof NativeAudio === 'function') {
    var Audio = function Audio(src) {
      if (!new.target) throw new TypeError("Constructor requires 'new'");
      var el = watch(Reflect.construct(NativeAudio, [], new.target));
      if (arguments.length > 0 && src !== undefined) assign(el, src);
      return el;
    };
    Audio.prototype = NativeAudio.prototype;
    window.Audio = Audio;
  }

  // Markup, innerHTML and attribute writes that bypass the hooks above are caught here, before
  // the engine's resource selection (a later task) looks at the element.
  function visit(node) {
    if (node.nodeType !== 1) return;
    if (isMedia(node)) { adopt(node); return; }
    if (node instanceof HTMLSourceElement) {
      if (isMedia(node.parentNode)) {
        lateSource(node.parentNode, node);
        adopt(node.parentNode);
      }
      return;
    }
    if (!node.firstElementChild) return;
    var found = node.querySelectorAll('audio,video');
    for (var i = 0; i < found.length; i++) adopt(found[i]);
  }

  var watcher = new MutationObserver(function (records) {
    records.forEach(function (r) {
      if (r.type === 'attributes') {
        var t = r.target;
        if (isMedia(t)) {
          if (!states.has(t) && gameURL(nativeGetAttribute.call(t, 'src'))) adopt(t);
        } else if (t instanceof HTMLSourceElement && isMedia(t.parentNode)) {
          adopt(t.parentNode);
        }
        return;
      }
      for (var i = 0; i < r.addedNodes.length; i++) visit(r.addedNodes[i]);
    });
  });
  var watched = { childList: true, subtree: true, attributes: true, attributeFilter: ['src'] };
  watcher.observe(document, watched);

  // A media element made by script is watched from the start, so that <source> children given
  // to it before it is in the document (or while it never is) are taken over before the engine
  // starts on them, as they are in the document.
  function watch(el) {
    if (isMedia(el)) watcher.observe(el, watched);
    return el;
  }
  var DocumentProto = Document.prototype;
  var nativeCreateElement = DocumentProto.createElement;
  var nativeCreateElementNS = DocumentProto.createElementNS;
  DocumentProto.createElement = function () {
    return watch(nativeCreateElement.apply(this, arguments));
  };
  DocumentProto.createElementNS = function () {
    return watch(nativeCreateElementNS.apply(this, arguments));
  };
})();
