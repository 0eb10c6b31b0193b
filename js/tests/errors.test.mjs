// SPDX-License-Identifier: MIT
// Every refusal: its error type, a message that says what was wrong, and a hasher left as it
// was.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { createTarvelix, hashMany, tarvelix } from '../dist/tarvelix.mjs';

test('bad digest lengths are refused by every entry point', async () => {
  const cases = [
    ['256', TypeError, /must be a number of bits, not a string/],
    [undefined, TypeError, /not undefined/],
    [100, RangeError, /224, 256, 384 or 512 bits, not 100/],
    [0, RangeError, /not 0/],
    [-256, RangeError, /not -256/],
    [256.5, RangeError, /not 256.5/],
    [NaN, RangeError, /not NaN/],
  ];
  for (const [bits, type, message] of cases) {
    await assert.rejects(createTarvelix(bits), { name: type.name, message }, String(bits));
    await assert.rejects(tarvelix(bits, 'abc'), { name: type.name, message }, String(bits));
    await assert.rejects(hashMany(bits, ['abc']), { name: type.name, message }, String(bits));
  }
});

test('refused calls throw and leave the hasher as it was', async () => {
  const bytes = new Uint8Array([1, 2, 3]);
  const cases = [
    ['update(number)', (h) => h.update(42), TypeError, /update data must be a Uint8Array.*not number 42/],
    ['update(null)', (h) => h.update(null), TypeError, /not null/],
    ['update(array)', (h) => h.update([1, 2]), TypeError, /not an array/],
    ['update(object)', (h) => h.update({ length: 3 }), TypeError, /not an Object/],
    ['updateBits without a count', (h) => h.updateBits(bytes), TypeError, /needs a number of bits, not undefined/],
    ['updateBits with a string count', (h) => h.updateBits(bytes, '8'), TypeError, /not a string/],
    ['updateBits(-1)', (h) => h.updateBits(bytes, -1), RangeError, /whole number from 0, not -1/],
    ['updateBits(2.5)', (h) => h.updateBits(bytes, 2.5), RangeError, /not 2.5/],
    ['updateBits past the data', (h) => h.updateBits(bytes, 25), RangeError, /25 bits asked of 3 bytes \(24 bits\)/],
    ['updateBits of a string', (h) => h.updateBits(5, 1), TypeError, /updateBits data must be/],
    ['digest("base64")', (h) => h.digest('base64'), TypeError, /"hex" or "binary", not a string/],
    ['digest(16)', (h) => h.digest(16), TypeError, /not number 16/],
  ];
  for (const [name, call, type, message] of cases) {
    const hasher = await createTarvelix(256);
    hasher.update('kept');
    const before = hasher.digest();
    assert.throws(() => call(hasher), { name: type.name, message }, name);
    assert.equal(hasher.digest(), before, `${name} changed the hasher`);
  }
});

test('nothing can follow a message that ended inside a byte', async () => {
  const followers = [
    ['update', (h) => h.update('more')],
    ['update of nothing', (h) => h.update('')],
    ['updateBits', (h) => h.updateBits(new Uint8Array([0]), 8)],
    ['updateBits of 0 bits', (h) => h.updateBits(new Uint8Array(0), 0)],
  ];
  for (const [name, follow] of followers) {
    const hasher = await createTarvelix(512);
    hasher.updateBits(new Uint8Array([0xa5, 0xff]), 13);
    const before = hasher.digest();
    assert.throws(() => follow(hasher), { name: 'TypeError', message: /after updateBits ended the message inside a byte/ }, name);
    assert.equal(hasher.digest(), before, name);
  }
  // Whole bytes through updateBits end nothing.
  const hasher = await createTarvelix(512);
  hasher.updateBits(new Uint8Array([0x61, 0x62]), 16).update('c');
  assert.equal(hasher.digest(), await tarvelix(512, 'abc'));
});

test('bad messages for the one-shot and for hashMany', async () => {
  await assert.rejects(tarvelix(256), { name: 'TypeError', message: /data must be .*not undefined/ });
  await assert.rejects(tarvelix(256, 3n), { name: 'TypeError', message: /not bigint 3/ });
  await assert.rejects(hashMany(256, 'abc'), { name: 'TypeError', message: /array or other iterable of messages, not a string/ });
  await assert.rejects(hashMany(256), { name: 'TypeError', message: /not undefined/ });
  await assert.rejects(hashMany(256, ['a', 'b', 7]), { name: 'TypeError', message: /message 2 must be .*not number 7/ });
  await assert.rejects(hashMany(256, ['a'], 'base64'), { name: 'TypeError', message: /"hex" or "binary"/ });
});
