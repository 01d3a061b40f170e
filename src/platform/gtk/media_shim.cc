/*
 * Holds a page script that lets media elements play kavo: URLs by fetching the whole file and
 * giving the engine a blob URL instead. Writes to src, load(), the Audio constructor and a
 * mutation observer for markup lead to claim(), which starts the fetch, or to release(), which
 * hands the element back to the engine. The state kept for an element in `states` lets the getters
 * go on reporting the page's own URL and holds play() calls until the blob is in place. It must
 * run before the page's scripts, because it saves the native functions and then patches the
 * prototypes.
 */
#include "platform/gtk/media_shim.h"

namespace kavo {

namespace {

// Written in the ES2017 that WebKitGTK runs, as one function that touches only what it saved
// from the page's globals at document start, so a game that later replaces fetch or URL does not
// change how its media loads.
constexpr std::string_view kScript = R"JS((function () {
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
  var nativePlay = MediaProto.play;
  var nativePause = MediaProto.pause;
  var nativeLoad = MediaProto.load;
  var nativeFetch = window.fetch;
  var createObjectURL = URL.createObjectURL;
  var revokeObjectURL = URL.revokeObjectURL;
  var NativeURL = URL;
  var NativeAudio = window.Audio;

  // Media element -> { attr, url, fromSource, blob, pending, token, plays, sources }.
  var states = new WeakMap();
  // Media element -> the game URL that could not be fetched for it, so that the engine's own
  // attempt at it, which follows, is not taken over again.
  var failed = new WeakMap();
  var collected = typeof FinalizationRegistry === 'function'
      ? new FinalizationRegistry(function (blob) { revokeObjectURL(blob); }) : null;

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
    if (!st.blob) return;
    if (collected) collected.unregister(st);
    revokeObjectURL(st.blob);
    st.blob = null;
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
  // engine never starts on them).
  function claim(el, url, attr, sources) {
    var st = states.get(el);
    if (st) {
      st.token++;
      rejectPlays(st, 'a new load request');
      restoreSources(el, st);
    } else {
      st = { blob: null, token: 0, plays: [] };
      states.set(el, st);
    }
    st.url = url;
    st.attr = attr;
    st.fromSource = attr === null;
    st.pending = true;
    st.sources = sources || null;
    var token = st.token;
    if (st.sources) st.sources.forEach(function (s) { nativeRemoveChild.call(el, s); });
    // Without a source the engine stays idle (no error) until the blob URL arrives.
    nativeRemoveAttribute.call(el, 'src');
    nativeFetch.call(window, url).then(function (response) {
      if (!response.ok) throw new Error('status ' + response.status);
      return response.blob();
    }).then(function (blob) {
      if (st.token !== token) return;
      var old = st.blob;
      if (old && collected) collected.unregister(st);
      st.blob = createObjectURL(blob);
      if (collected) collected.register(el, st.blob, st);
      st.pending = false;
      nativeSetAttribute.call(el, 'src', st.blob);
      restoreSources(el, st);
      if (old) revokeObjectURL(old);
      runPlays(el, st);
    }, function () {
      if (st.token !== token) return;
      // Let the engine fail on the original URL, so the page gets the usual media error.
      var plays = st.plays;
      st.plays = [];
      var fromSource = st.fromSource;
      release(el);
      failed.set(el, url);
      if (fromSource) nativeLoad.call(el); else nativeSetAttribute.call(el, 'src', url);
      st.plays = plays;
      runPlays(el, st);
    });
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

  // The <source> the engine would choose: the first with a src whose type it may play.
  function chooseSource(el) {
    var all = [];
    var chosen = null;
    for (var c = el.firstElementChild; c; c = c.nextElementSibling) {
      if (!(c instanceof HTMLSourceElement)) continue;
      all.push(c);
      if (chosen !== null) continue;
      var src = nativeGetAttribute.call(c, 'src');
      var type = nativeGetAttribute.call(c, 'type');
      if (src && (!type || el.canPlayType(type) !== '')) chosen = src;
    }
    return { src: chosen, all: all };
  }

  // Takes over a media element the engine is about to load from a game URL.
  function adopt(el) {
    if (states.has(el)) return;
    var attr = nativeGetAttribute.call(el, 'src');
    if (attr !== null) {
      var url = gameURL(attr);
      if (url && failed.get(el) !== url) claim(el, url, attr, null);
      return;
    }
    var pick = chooseSource(el);
    var picked = gameURL(pick.src);
    if (picked && failed.get(el) !== picked) claim(el, picked, null, pick.all);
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
    if (st && st.pending) rejectPlays(st, 'a call to pause()');
    return nativePause.apply(this, arguments);
  };

  MediaProto.load = function () {
    var st = states.get(this);
    if (st && st.pending) return undefined;  // the load already under way is the new one
    if (st && st.fromSource) {
      release(this);
      adopt(this);
      if (states.has(this)) return undefined;
    }
    return nativeLoad.apply(this, arguments);
  };

  if (typeof NativeAudio === 'function') {
    var Audio = function Audio(src) {
      if (!new.target) throw new TypeError("Constructor requires 'new'");
      var el = Reflect.construct(NativeAudio, [], new.target);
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
      if (isMedia(node.parentNode)) adopt(node.parentNode);
      return;
    }
    if (!node.firstElementChild) return;
    var found = node.querySelectorAll('audio,video');
    for (var i = 0; i < found.length; i++) adopt(found[i]);
  }

  new MutationObserver(function (records) {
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
  }).observe(document, { childList: true, subtree: true, attributes: true,
                         attributeFilter: ['src'] });
})();)JS";

}  // namespace

// The view covers a string literal, so it stays valid for the whole run. When editing the script,
// keep `token` rising on each new claim or release of a claimed element: if a page sets a.ogg and
// then b.ogg, token goes from 0 to 1, and the late a.ogg answer, still holding 0, is dropped.
// After a failed fetch the URL must enter `failed` before src is written back, since the observer
// sees that write and adopt() would otherwise fetch the same URL again and again. An old blob is
// revoked only once its replacement is set.
std::string_view mediaShimScript() { return kScript; }

}  // namespace kavo
