// Tells the shell when the page has drawn its first canvas frames, through the "kavoCompositing"
// message handler, which the shell registers only while it draws without accelerated
// compositing (a software renderer, see RenderingPlan); the shell then turns compositing on.
// The first 2D or WebGL context asks two animation frames after it was made, once the page's
// first picture is painted: that picture comes on the quick path, and the later frames of a busy
// canvas on the composited one, which draws them faster (a WebGL context made before the switch
// is composited from then on). Only the first canvas asks. A page that hands a canvas to a worker
// (transferControlToOffscreen) does not ask, whatever it draws before or after, unless it asked
// already: with compositing on, WebKit shows the worker's picture only some of the time (the
// canvas stayed the page's colour in most runs, drawn by the worker all the while), while the CPU
// path shows it every time. The calls themselves are passed on unchanged; a handler that is gone
// is no error.
//
// The shell answers the request once compositing is on, and holds the view's last picture until
// the first composited one shows (the view shows none in between). Under compositing the page's
// animation frames are paced by composited frames, so a few of them after the answer mean that
// the view has its own picture again: the script then says "composited", and the shell lets the
// held picture go.
(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.kavoCompositing) return;
  var handler = handlers.kavoCompositing;
  var raf = window.requestAnimationFrame.bind(window);
  var waiting = false;
  var handed = false;  // a canvas went to a worker
  var COMPOSITED_FRAMES = 4;
  function frames(count, then) {
    raf(function () {
      if (count > 1) frames(count - 1, then); else then();
    });
  }
  function post(message) {
    try { return handler.postMessage(message); } catch (e) { return null; /* gone */ }
  }
  function tell(kind) {
    if (handed) return;
    var answer = post(kind);
    if (answer && typeof answer.then === 'function') {
      answer.then(function () {
        frames(COMPOSITED_FRAMES, function () { post('composited'); });
      }, function () {});
    }
  }
  function drawing(kind) {
    if (waiting) return;
    waiting = true;
    raf(function () { raf(function () { tell(kind); }); });
  }
  // Replaces proto[name] by a function that calls the original and then, unless it threw, `seen`
  // with the call's first argument; the replacement keeps the original's name.
  function wrap(proto, name, seen) {
    if (!proto || typeof proto[name] !== 'function') return;
    var original = proto[name];
    var replacement = {
      [name]: function (first) {
        var result = original.apply(this, arguments);
        seen(first);
        return result;
      }
    }[name];
    Object.defineProperty(proto, name, {
      configurable: true, enumerable: true, writable: true, value: replacement
    });
  }
  function onGetContext(type) {
    if (type === '2d' || type === 'webgl' || type === 'webgl2' || type === 'experimental-webgl') {
      drawing(String(type));
    }
  }
  var canvas = window.HTMLCanvasElement && HTMLCanvasElement.prototype;
  wrap(canvas, 'getContext', onGetContext);
  wrap(window.OffscreenCanvas && OffscreenCanvas.prototype, 'getContext', onGetContext);
  wrap(canvas, 'transferControlToOffscreen', function () { handed = true; });
})();
