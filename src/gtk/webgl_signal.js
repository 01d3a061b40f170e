// Tells the shell when the page first asks for a WebGL context, through the "kavoWebgl" message
// handler, which the shell registers only while it draws without accelerated compositing (a
// software renderer, see RenderingPlan). The page then gets the composited path that WebGL needs
// for its frame rate, while pages that never make a WebGL context keep the quick first picture.
// The call itself is passed on unchanged; a handler that is gone by then is no error.
(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.kavoWebgl) return;
  var told = false;
  function watch(proto) {
    if (!proto || typeof proto.getContext !== 'function') return;
    var original = proto.getContext;
    Object.defineProperty(proto, 'getContext', {
      configurable: true, enumerable: true, writable: true,
      value: function getContext(type) {
        if (!told && (type === 'webgl' || type === 'webgl2' || type === 'experimental-webgl')) {
          told = true;
          try { handlers.kavoWebgl.postMessage(String(type)); } catch (e) { /* already switched */ }
        }
        return original.apply(this, arguments);
      }
    });
  }
  watch(window.HTMLCanvasElement && HTMLCanvasElement.prototype);
  watch(window.OffscreenCanvas && OffscreenCanvas.prototype);
})();
