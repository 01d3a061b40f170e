// Shared memory between the page and a Worker, as threaded WebAssembly needs it. Reports
// "R threads {...}": whether SharedArrayBuffer exists, crossOriginIsolated, and, when shared
// memory is there, what each side read of what the other wrote, through a SharedArrayBuffer and
// through a shared WebAssembly.Memory posted to the Worker.
(function () {
  'use strict';
  function report(key, value) {
    window.KavoNative.post({ cmd: 'log', msg: 'R ' + key + ' ' + JSON.stringify(value) });
  }
  // Then a link to the maker's site, which the shell hands to the desktop's browser.
  function openLink() {
    var a = document.createElement('a');
    a.href = 'https://www.tollwick.example/threads';
    document.body.appendChild(a);
    a.click();
  }
  var result = {
    sharedArrayBuffer: typeof SharedArrayBuffer === 'function',
    crossOriginIsolated: window.crossOriginIsolated === true
  };
  if (!result.sharedArrayBuffer) { report('threads', result); openLink(); return; }

  var buffer = new SharedArrayBuffer(8);
  var ints = new Int32Array(buffer);
  var memory;
  try {
    memory = new WebAssembly.Memory({ initial: 1, maximum: 1, shared: true });
    result.sharedWasmMemory = memory.buffer instanceof SharedArrayBuffer;
  } catch (e) {
    result.sharedWasmMemory = String(e);
  }
  Atomics.store(ints, 0, 1234);
  var worker = new Worker('worker.js');
  worker.onmessage = function (e) {
    result.workerRead = e.data.read;
    result.workerReadWasm = e.data.readWasm;
    result.pageRead = Atomics.load(ints, 1);
    result.pageReadWasm = memory ? Atomics.load(new Int32Array(memory.buffer), 1) : null;
    report('threads', result);
    openLink();
  };
  worker.onerror = function (e) { result.workerError = e.message; report('threads', result); };
  if (memory) Atomics.store(new Int32Array(memory.buffer), 0, 99);
  worker.postMessage({ buffer: buffer, memory: memory || null });
})();
