// Tells the shell when the page starts drawing on a canvas, through the "kavoCompositing" message
// handler, which the shell registers only while it draws without accelerated compositing (a
// software renderer, see RenderingPlan); the shell then turns compositing on. A WebGL context
// asks at once: WebGL draws far slower without compositing. A 2D context asks once the page's
// first picture is painted (two animation frames after the context was made), so that picture
// comes on the quick path and the game's later frames on the composited one, which draws a busy
// canvas faster. The call itself is passed on unchanged; a handler that is gone is no error.
(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.kavoCompositing) return;
  var handler = handlers.kavoCompositing;
  var raf = window.requestAnimationFrame.bind(window);
  var told = false, waiting = false;
  function tell(kind) {
    if (told) return;
    told = true;
    try { handler.postMessage(kind); } catch (e) { /* already switched */ }
  }
  function watch(proto) {
    if (!proto || typeof proto.getContext !== 'function') return;
    var original = proto.getContext;
    Object.defineProperty(proto, 'getContext', {
      configurable: true, enumerable: true, writable: true,
      value: function getContext(type) {
        if (type === 'webgl' || type === 'webgl2' || type === 'experimental-webgl') {
          tell('webgl');
        } else if (type === '2d' && !told && !waiting) {
          waiting = true;
          raf(function () { raf(function () { tell('2d'); }); });
        }
        return original.apply(this, arguments);
      }
    });
  }
  watch(window.HTMLCanvasElement && HTMLCanvasElement.prototype);
  watch(window.OffscreenCanvas && OffscreenCanvas.prototype);
})();
