// Tells the shell when the page has drawn its first canvas frames, through the "kavoCompositing"
// message handler, which the shell registers only while it draws without accelerated
// compositing (a software renderer, see RenderingPlan); the shell then turns compositing on.
// The first 2D or WebGL context asks two animation frames after it was made, once the page's
// first picture is painted: that picture comes on the quick path, and the later frames of a busy
// canvas on the composited one, which draws them faster (a WebGL context made before the switch
// is composited from then on). Only the first canvas asks. The call itself is passed on
// unchanged; a handler that is gone is no error.
(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.kavoCompositing) return;
  var handler = handlers.kavoCompositing;
  var raf = window.requestAnimationFrame.bind(window);
  var waiting = false;
  function tell(kind) {
    try { handler.postMessage(kind); } catch (e) { /* already switched */ }
  }
  function watch(proto) {
    if (!proto || typeof proto.getContext !== 'function') return;
    var original = proto.getContext;
    Object.defineProperty(proto, 'getContext', {
      configurable: true, enumerable: true, writable: true,
      value: function getContext(type) {
        if (!waiting && (type === '2d' || type === 'webgl' || type === 'webgl2' ||
                         type === 'experimental-webgl')) {
          waiting = true;
          raf(function () { raf(function () { tell(String(type)); }); });
        }
        return original.apply(this, arguments);
      }
    });
  }
  watch(window.HTMLCanvasElement && HTMLCanvasElement.prototype);
  watch(window.OffscreenCanvas && OffscreenCanvas.prototype);
})();
