// SPDX-License-Identifier: MIT
// Tarvelix-1 for JavaScript: the library's own C and C++ compiled to WebAssembly, embedded
// below, for Node and browsers alike.
//
// Not for security: Tarvelix-1 can be forged at will (a second file with the same digest takes
// microseconds). It detects accidental corruption; never use it for signatures, authentication
// or integrity against an attacker.
//
// One instance serves every hasher of this realm. Its memory is fixed: a working record, an
// input window and a digest buffer. Each hasher keeps its own record as bytes on the JavaScript
// side, and the record of whichever hasher ran last stays in the instance until another one
// needs the place. Data passes through the window piece by piece, so the instance never grows,
// whatever is hashed.

// Two builds of the same sources: with WebAssembly SIMD, where hashMany runs many messages side
// by side on vector lanes, and without, for engines that lack it.
const WASM_SIMD_BASE64 = '@WASM_SIMD_BASE64@';
const WASM_SCALAR_BASE64 = '@WASM_SCALAR_BASE64@';

// The digest lengths, shortest first; exported so that callers (the page among them) list them
// from here.
const digestLengths = Object.freeze([224, 256, 384, 512]);
const SUCCESS = 0;
const HEX = Array.from({ length: 256 }, (_, b) => b.toString(16).padStart(2, '0'));
const encoder = new TextEncoder();
// How the engine hands a hasher back its record; not a method users can reach.
const saveRecord = Symbol('saveRecord');

// What a refused argument was, for the message: its value where that is short, else its kind.
function describe(value) {
  if (value === null || value === undefined || typeof value === 'boolean') return String(value);
  if (typeof value === 'number') return `the number ${value}`;
  if (typeof value === 'bigint') return `the bigint ${value}n`;
  if (typeof value === 'string') {
    const shown = value.length > 24 ? `${value.slice(0, 24)}...` : value;
    return `the string ${JSON.stringify(shown)}`;
  }
  if (typeof value === 'symbol') return 'a symbol';
  if (typeof value === 'function') return 'a function';
  if (Array.isArray(value)) return 'an array';
  const name = value.constructor?.name || 'object';
  return `${/^[AEIOU]/i.test(name) ? 'an' : 'a'} ${name}`;
}

const plural = (count, one) => `${count} ${one}${count === 1 ? '' : 's'}`;

// A state error: the call is well formed but the hasher cannot take it now (nothing can follow a
// message that ended inside a byte). Node's own hashes throw a plain Error for their state
// errors; this one has a class and a code of its own so that callers can tell it apart.
class StateError extends Error {
  constructor(message) {
    super(message);
    this.name = 'StateError';
    this.code = 'ERR_TARVELIX_STATE';
  }
}

// A digest length: a number of bits, or a name as the other bindings and OpenSSL take it
// ("tarvelix-256", in any case). Returns the number of bits.
function checkBits(bits) {
  if (typeof bits === 'string') {
    const named = /^tarvelix-(\d+)$/i.exec(bits);
    if (named && digestLengths.includes(Number(named[1]))) return Number(named[1]);
    throw new RangeError(`tarvelix: the digest length must be 224, 256, 384 or 512 bits or a name such as "tarvelix-256", not ${describe(bits)}`);
  }
  if (typeof bits !== 'number')
    throw new TypeError(`tarvelix: the digest length must be a number of bits or a name such as "tarvelix-256", not ${describe(bits)}`);
  if (!digestLengths.includes(bits))
    throw new RangeError(`tarvelix: the digest length must be 224, 256, 384 or 512 bits, not ${bits}`);
  return bits;
}

// The bytes of data, without copying where it already is bytes.
function bytesOf(data, what) {
  return bytesAndOwner(data, what).bytes;
}

// The bytes of data, and whether they are the caller's (a view of the caller's buffer, which the
// caller may change or transfer) or a copy of its own (a string's encoding).
function bytesAndOwner(data, what) {
  if (typeof data === 'string') return { bytes: encoder.encode(data), callers: false };
  return { bytes: viewOf(data, what), callers: true };
}

function viewOf(data, what) {
  // Bytes already (a Buffer too) are taken as they are: for many short messages, making a view
  // of each was a noticeable part of hashMany's time.
  if (data instanceof Uint8Array) return data;
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  const tag = Object.prototype.toString.call(data);
  if (tag === '[object ArrayBuffer]' || tag === '[object SharedArrayBuffer]') return new Uint8Array(data);
  throw new TypeError(
    `tarvelix: ${what} must be a Uint8Array, another ArrayBuffer view, an ArrayBuffer or a string, not ${describe(data)}`,
  );
}

function hexOf(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; ++i) text += HEX[bytes[i]];
  return text;
}

function decodeBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

class Engine {
  constructor(exports) {
    this.exports = exports;
    this.stateAt = exports.state();
    this.stateBytes = exports.state_bytes();
    this.windowAt = exports.window();
    this.windowBytes = exports.window_bytes();
    this.digestAt = exports.digest();
    this.manyCount = exports.many_count();
    this.manyLengthsAt = exports.many_lengths();
    this.owner = null;
  }

  // A fresh view each time: a view made before the memory grew would be detached.
  memory() {
    return new Uint8Array(this.exports.memory.buffer);
  }

  // Puts the hasher's record into the working record, saving the one that was there.
  take(hasher, record) {
    if (this.owner === hasher) return;
    const memory = this.memory();
    if (this.owner !== null) this.owner[saveRecord](memory.subarray(this.stateAt, this.stateAt + this.stateBytes));
    memory.set(record, this.stateAt);
    this.owner = hasher;
  }

  // The first bits of bytes into the working record, a window at a time; every piece but the
  // last is whole bytes.
  feed(bytes, bits) {
    const step = this.windowBytes;
    for (let at = 0; bits > 0; at += step) {
      const pieceBits = Math.min(bits, 8 * step);
      const pieceBytes = Math.ceil(pieceBits / 8);
      this.memory().set(bytes.subarray(at, at + pieceBytes), this.windowAt);
      if (this.exports.update(pieceBits) !== SUCCESS) throw new Error('tarvelix: the library refused the data');
      bits -= pieceBits;
    }
  }

  digest(bytes) {
    this.exports.final();
    return this.memory().slice(this.digestAt, this.digestAt + bytes);
  }
}

// The instance once loaded, and its loading while it is not.
let engine = null;
let loading = null;

// TARVELIX_WASM=scalar in Node's environment loads the build without SIMD: for testing it
// where SIMD is there.
async function loadEngine() {
  const simd = decodeBase64(WASM_SIMD_BASE64);
  const forced = globalThis.process?.env?.TARVELIX_WASM === 'scalar';
  const variant = !forced && WebAssembly.validate(simd) ? 'simd' : 'scalar';
  const bytes = variant === 'simd' ? simd : decodeBase64(WASM_SCALAR_BASE64);
  const { instance } = await WebAssembly.instantiate(bytes, {});
  instance.exports._initialize?.();
  const engine = new Engine(instance.exports);
  engine.variant = variant;
  return engine;
}

function theEngine() {
  loading ??= loadEngine().then((loaded) => (engine = loaded));
  return loading;
}

function checkFormat(format, what) {
  if (format !== 'hex' && format !== 'binary')
    throw new TypeError(`tarvelix: ${what} format must be "hex" or "binary", not ${describe(format)}`);
}

function formatted(bytes, format) {
  return format === 'hex' ? hexOf(bytes) : bytes;
}

// One message fed in pieces; made by createTarvelix.
class Hasher {
  #engine;
  #bits;
  #record;
  #ended = false; // the message ended inside a byte: nothing more can be added

  constructor(engine, bits, record = null, ended = false) {
    this.#engine = engine;
    this.#bits = bits;
    this.#record = new Uint8Array(engine.stateBytes);
    if (record) {
      this.#record.set(record);
      this.#ended = ended;
    } else {
      this.init();
    }
  }

  get bits() {
    return this.#bits;
  }
  get digestSize() {
    return this.#bits / 8;
  }
  // The block is as long as the digest.
  get blockSize() {
    return this.#bits / 8;
  }

  // Called by the engine when another hasher takes the working record.
  [saveRecord](working) {
    this.#record.set(working);
  }

  #take() {
    this.#engine.take(this, this.#record);
  }

  #refuseAfterEnd(call) {
    if (this.#ended)
      throw new StateError(`tarvelix: ${call} after updateBits ended the message inside a byte; call init() to start again`);
  }

  init() {
    this.#take();
    this.#engine.exports.init(this.#bits);
    this.#ended = false;
    return this;
  }

  update(data) {
    const bytes = bytesOf(data, 'update data');
    this.#refuseAfterEnd('update');
    if (bytes.length === 0) return this;
    this.#take();
    this.#engine.feed(bytes, 8 * bytes.length);
    return this;
  }

  // The first nbits bits of data, high bits first: the way to end a message inside a byte.
  updateBits(data, nbits) {
    const bytes = bytesOf(data, 'updateBits data');
    if (typeof nbits !== 'number') throw new TypeError(`tarvelix: updateBits needs a number of bits, not ${describe(nbits)}`);
    if (!Number.isSafeInteger(nbits) || nbits < 0)
      throw new RangeError(`tarvelix: the bit count must be a whole number from 0, not ${nbits}`);
    if (nbits > 8 * bytes.length)
      throw new RangeError(`tarvelix: ${plural(nbits, 'bit')} asked of ${plural(bytes.length, 'byte')} (${plural(8 * bytes.length, 'bit')})`);
    this.#refuseAfterEnd('updateBits');
    if (nbits === 0) return this;
    this.#take();
    this.#engine.feed(bytes, nbits);
    if (nbits % 8 !== 0) this.#ended = true;
    return this;
  }

  // The digest of everything added so far; the hasher may go on afterwards.
  digest(format = 'hex') {
    checkFormat(format, 'digest');
    this.#take();
    return formatted(this.#engine.digest(this.digestSize), format);
  }

  // An independent hasher in the same state: hash a common prefix once, then each copy's tail.
  copy() {
    if (this.#engine.owner === this) {
      const memory = this.#engine.memory();
      this.#record.set(memory.subarray(this.#engine.stateAt, this.#engine.stateAt + this.#engine.stateBytes));
    }
    return new Hasher(this.#engine, this.#bits, this.#record, this.#ended);
  }
}

async function createTarvelix(bits = 256) {
  bits = checkBits(bits);
  return new Hasher(engine ?? (await theEngine()), bits);
}

// The one-shot calls read their input when they are called, as crypto.subtle.digest does: once
// the instance is loaded they hash at once, before their first await; until then they hash a
// copy of the caller's bytes, so bytes changed or a buffer transferred after the call change
// nothing.
function ownedBytes(data, what) {
  const { bytes, callers } = bytesAndOwner(data, what);
  return callers && engine === null ? new Uint8Array(bytes) : bytes;
}

async function tarvelix(bits, data) {
  bits = checkBits(bits);
  const bytes = ownedBytes(data, 'data');
  const e = engine ?? (await theEngine());
  return new Hasher(e, bits).update(bytes).digest('hex');
}

// The digests of many whole messages, in order. Messages that fit the window together go to
// the library's many-message call, which advances several of them side by side; a message
// larger than the window is hashed alone.
async function hashMany(bits, messages, format = 'hex') {
  bits = checkBits(bits);
  if (messages === null || typeof messages !== 'object' || typeof messages[Symbol.iterator] !== 'function')
    throw new TypeError(`tarvelix: hashMany needs an array or other iterable of messages, not ${describe(messages)}`);
  checkFormat(format, 'hashMany');
  const all = [];
  for (const m of messages) all.push(ownedBytes(m, `message ${all.length}`));
  return manyWith(engine ?? (await theEngine()), bits, all, format);
}

function manyWith(e, bits, all, format) {
  const size = bits / 8;
  const out = new Array(all.length);
  let alone = null;
  for (let first = 0; first < all.length; ) {
    if (all[first].length > e.windowBytes) {
      alone ??= new Hasher(e, bits);
      out[first] = alone.init().update(all[first]).digest(format);
      ++first;
      continue;
    }
    let end = first;
    let used = 0;
    while (end < all.length && end - first < e.manyCount && used + all[end].length <= e.windowBytes) used += all[end++].length;
    const count = end - first;
    const memory = e.memory();
    const lengths = new Uint32Array(memory.buffer, e.manyLengthsAt, count);
    for (let i = 0, at = e.windowAt; i < count; ++i) {
      const m = all[first + i];
      memory.set(m, at);
      lengths[i] = m.length;
      at += m.length;
    }
    if (e.exports.hash_many(bits, count) !== SUCCESS) throw new Error('tarvelix: the library refused the messages');
    // One copy of the batch's digests; each message's digest is a view of its part, made by the
    // constructor, which costs less than subarray where the messages are short.
    const digests = memory.slice(e.digestAt, e.digestAt + count * size).buffer;
    for (let i = 0; i < count; ++i) out[first + i] = formatted(new Uint8Array(digests, i * size, size), format);
    first = end;
  }
  return out;
}

// For tests and curious users: the size of the instance's memory, which stays the same however
// much is hashed, and which build runs ("simd" or "scalar").
async function wasmInstance() {
  const e = await theEngine();
  return { memoryBytes: e.exports.memory.buffer.byteLength, variant: e.variant };
}

export { createTarvelix, tarvelix, hashMany, wasmInstance, StateError, digestLengths };
