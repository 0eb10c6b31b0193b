// SPDX-License-Identifier: MIT
// The one-shot calls read their input at the call, as crypto.subtle.digest does: bytes changed
// and buffers transferred once the call has returned its promise change no digest, whether the
// instance was still loading (the first calls of this process) or had loaded.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { createTarvelix, hashMany, tarvelix } from '../dist/tarvelix.mjs';

const abc = () => new Uint8Array([0x61, 0x62, 0x63]);

// Each case hands the call a fresh input, spoils it once the call has returned, and gives the
// message the call must have hashed.
const spoilers = [
  ['bytes overwritten', () => abc(), (bytes) => bytes.fill(0), 'abc'],
  ['a Buffer overwritten', () => Buffer.from('abc'), (bytes) => bytes.fill(0), 'abc'],
  ['a DataView overwritten', () => new DataView(abc().buffer), (view) => view.setUint8(0, 0), 'abc'],
  ['an ArrayBuffer overwritten', () => abc().buffer, (buffer) => new Uint8Array(buffer).fill(0), 'abc'],
  ['a buffer transferred', () => abc().buffer, (buffer) => structuredClone(buffer, { transfer: [buffer] }), 'abc'],
  ['a view whose buffer is transferred', () => abc(), (bytes) => structuredClone(bytes.buffer, { transfer: [bytes.buffer] }), 'abc'],
];

async function expected(message) {
  return (await createTarvelix(256)).update(message).digest();
}

async function spoiledAfterCall() {
  const wrong = [];
  for (const [name, make, spoil, message] of spoilers) {
    const one = make();
    const pending = tarvelix(256, one);
    spoil(one);
    const many = [make(), make()];
    const pendingMany = hashMany(256, many);
    for (const m of many) spoil(m);
    const want = await expected(message);
    if ((await pending) !== want) wrong.push(`tarvelix: ${name}`);
    if ((await pendingMany).some((d) => d !== want)) wrong.push(`hashMany: ${name}`);
  }
  return wrong;
}

// node --test runs each file in a process of its own, so this is the first use of the package.
test('input changed while the instance is still loading', async () => {
  assert.deepEqual(await spoiledAfterCall(), []);
});

test('input changed once the instance has loaded', async () => {
  await tarvelix(256, '');
  assert.deepEqual(await spoiledAfterCall(), []);
});

test('a long message is read at the call too', async () => {
  // Larger than the instance's window, so hashMany hashes it alone.
  const big = new Uint8Array(300 * 1024).fill(7);
  const pending = hashMany(512, [big, abc()]);
  const want = (await createTarvelix(512)).update(big).digest();
  big.fill(0);
  assert.equal((await pending)[0], want);
});
