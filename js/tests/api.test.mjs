// SPDX-License-Identifier: MIT
// The hasher's properties: any split of a message gives the digest of one call, hashers in use
// together keep their own records, copies are independent, and every kind of data is taken.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { StateError, createTarvelix, hashMany, tarvelix, wasmInstance } from '../dist/tarvelix.mjs';
import { digestLengths } from './known_answers.mjs';

// The instance's input window is 256 KiB; splits on and around it and around block ends matter.
const kWindow = 256 * 1024;

function message(size, seed = 1) {
  const bytes = new Uint8Array(size);
  let x = seed >>> 0;
  for (let i = 0; i < size; ++i) {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    bytes[i] = x >>> 24;
  }
  return bytes;
}

const whole = message(2 * kWindow + 100);

test('every split gives the digest of one call', async () => {
  const splits = [
    [0],
    [1],
    [27, 28, 29],
    [31, 32, 33, 64],
    [kWindow - 1],
    [kWindow],
    [kWindow + 1],
    [5, kWindow + 3, 2 * kWindow + 99],
    [2 * kWindow + 100],
  ];
  for (const bits of digestLengths) {
    const expected = await tarvelix(bits, whole);
    for (const cuts of splits) {
      const hasher = await createTarvelix(bits);
      let at = 0;
      for (const cut of [...cuts, whole.length]) {
        hasher.update(whole.subarray(at, cut));
        at = cut;
      }
      assert.equal(hasher.digest(), expected, `${bits} bits, cut at ${cuts}`);
    }
  }
});

test('hashers fed in turn keep their own messages', async () => {
  const a = await createTarvelix(256);
  const b = await createTarvelix(512);
  const c = await createTarvelix(256);
  for (let at = 0; at < whole.length; at += 40000) {
    const piece = whole.subarray(at, at + 40000);
    a.update(piece);
    b.update(piece);
    c.update(piece.subarray(0, 1));
  }
  assert.equal(a.digest(), await tarvelix(256, whole));
  assert.equal(b.digest(), await tarvelix(512, whole));
  const firsts = Uint8Array.from({ length: Math.ceil(whole.length / 40000) }, (_, i) => whole[i * 40000]);
  assert.equal(c.digest(), await tarvelix(256, firsts));
});

test('copy: both go on independently from the common prefix', async () => {
  for (const bits of digestLengths) {
    const prefix = await createTarvelix(bits);
    prefix.update('common prefix, ').update(whole.subarray(0, 1000));
    const other = prefix.copy();
    prefix.update('one tail');
    other.update('another tail');
    const third = prefix.copy();
    assert.equal(third.digest(), prefix.digest());
    const start = new Uint8Array([...new TextEncoder().encode('common prefix, '), ...whole.subarray(0, 1000)]);
    const text = (tail) => new Uint8Array([...start, ...new TextEncoder().encode(tail)]);
    assert.equal(prefix.digest(), await tarvelix(bits, text('one tail')));
    assert.equal(other.digest(), await tarvelix(bits, text('another tail')));
    assert.equal(other.bits, bits);
  }
});

test('a copy of a message ended inside a byte is ended too', async () => {
  const hasher = await createTarvelix(224);
  hasher.updateBits(new Uint8Array([0xff]), 3);
  const copy = hasher.copy();
  assert.equal(copy.digest(), hasher.digest());
  assert.throws(() => copy.update('x'), StateError);
});

test('digest leaves the hasher going; init starts again', async () => {
  const hasher = await createTarvelix(384);
  hasher.update('ab');
  assert.equal(hasher.digest(), await tarvelix(384, 'ab'));
  hasher.update('c');
  assert.equal(hasher.digest(), await tarvelix(384, 'abc'));
  hasher.updateBits(new Uint8Array([0x80]), 1);
  hasher.init();
  assert.equal(hasher.digest(), await tarvelix(384, ''));
  assert.deepEqual(hasher.digest('binary'), new Uint8Array(Buffer.from(await tarvelix(384, ''), 'hex')));
});

test('sizes follow the digest length', async () => {
  for (const bits of digestLengths) {
    const hasher = await createTarvelix(bits);
    assert.deepEqual([hasher.bits, hasher.digestSize, hasher.blockSize], [bits, bits / 8, bits / 8]);
    assert.equal(hasher.digest('binary').length, bits / 8);
    assert.equal(hasher.digest().length, bits / 4);
  }
});

test('the same bytes in every form of data give the same digest', async () => {
  const bytes = new TextEncoder().encode('Grüße, 世界 🌍');
  const expected = await tarvelix(256, bytes);
  const buffer = new ArrayBuffer(bytes.length + 5);
  new Uint8Array(buffer).set(bytes, 3);
  const forms = {
    string: 'Grüße, 世界 🌍',
    Buffer: Buffer.from(bytes),
    ArrayBuffer: bytes.slice().buffer,
    'DataView with an offset': new DataView(buffer, 3, bytes.length),
    'Uint8Array with an offset': new Uint8Array(buffer, 3, bytes.length),
  };
  for (const [name, data] of Object.entries(forms)) assert.equal(await tarvelix(256, data), expected, name);
  // A wider view is its bytes in memory order.
  const words = new Uint16Array([0x0102, 0x0304]);
  assert.equal(await tarvelix(256, words), await tarvelix(256, new Uint8Array(words.buffer)));
});

// In the SIMD build hashMany runs the vector lanes, one chain the rest: every length of 0 to 129
// bytes ends in each lane of a register and each register of the group at some point, with the
// group going from all lanes busy down to too few for lanes.
test('hashMany gives each message the digest it gets alone', async () => {
  const messages = [
    '',
    'abc',
    ...Array.from({ length: 1500 }, (_, i) => message(i % 130, i)),
    message(kWindow + 1, 7),
    message(kWindow - 3, 8),
    message(50, 9),
  ];
  for (const bits of digestLengths) {
    const many = await hashMany(bits, messages);
    assert.equal(many.length, messages.length);
    for (let i = 0; i < messages.length; ++i) assert.equal(many[i], await tarvelix(bits, messages[i]), `message ${i}`);
  }
  const binary = await hashMany(256, new Set(['abc']), 'binary');
  assert.deepEqual(binary, [Buffer.from(await tarvelix(256, 'abc'), 'hex')].map((b) => new Uint8Array(b)));
  assert.deepEqual(await hashMany(256, []), []);
});

test('the instance does not grow however much passes through', async () => {
  const { memoryBytes: before } = await wasmInstance();
  const big = new Uint8Array(64 << 20);
  const hasher = await createTarvelix(512);
  hasher.update(big).update(big);
  await hashMany(256, [big, big.subarray(1)]);
  await tarvelix(224, big);
  assert.equal((await wasmInstance()).memoryBytes, before);
});

test('the SIMD build runs unless the scalar one is asked for', async () => {
  const expected = process.env.TARVELIX_WASM === 'scalar' ? 'scalar' : 'simd';
  assert.equal((await wasmInstance()).variant, expected);
});

test('a digest length by its number or by its name, in any case; 256 by default', async () => {
  for (const bits of digestLengths) {
    const want = await tarvelix(bits, 'abc');
    for (const name of [`tarvelix-${bits}`, `TARVELIX-${bits}`, `Tarvelix-${bits}`]) {
      assert.equal(await tarvelix(name, 'abc'), want, name);
      const hasher = await createTarvelix(name);
      assert.equal(hasher.bits, bits, name);
      assert.equal(hasher.update('abc').digest(), want, name);
      assert.deepEqual(await hashMany(name, ['abc']), [want], name);
    }
  }
  const byDefault = await createTarvelix();
  assert.equal(byDefault.bits, 256);
  assert.equal(byDefault.update('abc').digest(), await tarvelix(256, 'abc'));
});
