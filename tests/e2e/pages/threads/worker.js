// Reads what the page wrote into the shared memory it was given, writes its own answer into
// the same memory (not into the message) and tells the page it is done.
onmessage = function (e) {
  var ints = new Int32Array(e.data.buffer);
  var read = Atomics.load(ints, 0);
  Atomics.store(ints, 1, read + 1);
  var readWasm = null;
  if (e.data.memory) {
    var wasm = new Int32Array(e.data.memory.buffer);
    readWasm = Atomics.load(wasm, 0);
    Atomics.store(wasm, 1, readWasm + 1);
  }
  postMessage({ read: read, readWasm: readWasm });
};
