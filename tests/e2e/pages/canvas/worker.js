// Draws on the OffscreenCanvas the page hands over, every animation frame, in the page's canvas
// colour (#2ecc71 = 46, 204, 113), with the context kind the page asks for; says "drawn" after
// the first frame.
'use strict';
onmessage = function (e) {
  var canvas = e.data.canvas;
  var paint;
  if (e.data.kind === 'webgl') {
    var gl = canvas.getContext('webgl');
    if (!gl) { postMessage({ error: 'no webgl context' }); return; }
    paint = function () {
      gl.clearColor(46 / 255, 204 / 255, 113 / 255, 1);
      gl.clear(gl.COLOR_BUFFER_BIT);
    };
  } else {
    var ctx = canvas.getContext('2d');
    if (!ctx) { postMessage({ error: 'no 2d context' }); return; }
    paint = function () {
      ctx.fillStyle = '#2ecc71';
      ctx.fillRect(0, 0, canvas.width, canvas.height);
    };
  }
  var next = typeof requestAnimationFrame === 'function' ? requestAnimationFrame.bind(self)
    : function (f) { setTimeout(f, 16); };
  var first = true;
  function frame() {
    paint();
    if (first) { first = false; postMessage({ drawn: true }); }
    next(frame);
  }
  next(frame);
};
