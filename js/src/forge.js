// SPDX-License-Identifier: MIT
// The page's forger: the forge library's second-preimage step compiled to WebAssembly beside
// the hash. Feed a file's bytes in order, then finish() gives the bytes that differ: a second
// file of the same length whose digest is the same at every length.

const WASM_BASE64 = '@WASM_BASE64@';

let instance = null;

async function load() {
  const bytes = Uint8Array.from(atob(WASM_BASE64), (c) => c.charCodeAt(0));
  const result = await WebAssembly.instantiate(bytes, {});
  result.instance.exports._initialize?.();
  return result.instance.exports;
}

// One forger at a time per realm: the page forges one file at a time.
async function createForger() {
  instance ??= load();
  const e = await instance;
  e.begin();
  const windowAt = e.window();
  const windowBytes = e.window_bytes();
  return {
    feed(bytes) {
      for (let at = 0; at < bytes.length; at += windowBytes) {
        const piece = bytes.subarray(at, at + windowBytes);
        new Uint8Array(e.memory.buffer).set(piece, windowAt);
        e.feed(piece.length);
      }
    },
    // null when the file has no second preimage (4 bytes or fewer); otherwise the forged
    // file is the original's first `offset` bytes followed by `tail`.
    finish() {
      if (e.finish() !== 1) return null;
      const memory = e.memory.buffer;
      const tail = new Uint8Array(memory, e.tail(), e.tail_bytes()).slice();
      const changedWords = Array.from(new Float64Array(memory, e.changed(), e.changed_count()));
      return { offset: e.tail_offset(), tail, changedWords };
    },
  };
}

export { createForger };
