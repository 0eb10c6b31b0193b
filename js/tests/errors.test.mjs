// SPDX-License-Identifier: MIT
// Every refusal: its error type, its whole message (which names what was wrong and shows the
// value given, never its type twice), and a hasher left as it was.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { StateError, createTarvelix, hashMany, tarvelix } from '../dist/tarvelix.mjs';

const kData = 'must be a Uint8Array, another ArrayBuffer view, an ArrayBuffer or a string';

test('bad digest lengths are refused by every entry point', async () => {
  const number = 'tarvelix: the digest length must be a number of bits or a name such as "tarvelix-256", not';
  const length = 'tarvelix: the digest length must be 224, 256, 384 or 512 bits, not';
  const name = 'tarvelix: the digest length must be 224, 256, 384 or 512 bits or a name such as "tarvelix-256", not';
  const cases = [
    ['256', RangeError, `${name} the string "256"`],
    ['tarvelix-100', RangeError, `${name} the string "tarvelix-100"`],
    ['tarvelix-256 ', RangeError, `${name} the string "tarvelix-256 "`],
    ['sha256', RangeError, `${name} the string "sha256"`],
    ['', RangeError, `${name} the string ""`],
    [undefined, TypeError, `${number} undefined`],
    [null, TypeError, `${number} null`],
    [256n, TypeError, `${number} the bigint 256n`],
    [[256], TypeError, `${number} an array`],
    [100, RangeError, `${length} 100`],
    [0, RangeError, `${length} 0`],
    [-256, RangeError, `${length} -256`],
    [256.5, RangeError, `${length} 256.5`],
    [NaN, RangeError, `${length} NaN`],
  ];
  for (const [bits, type, message] of cases) {
    if (bits !== undefined) await assert.rejects(createTarvelix(bits), { name: type.name, message }, String(bits));
    await assert.rejects(tarvelix(bits, 'abc'), { name: type.name, message }, String(bits));
    await assert.rejects(hashMany(bits, ['abc']), { name: type.name, message }, String(bits));
  }
});

test('refused calls throw and leave the hasher as it was', async () => {
  const bytes = new Uint8Array([1, 2, 3]);
  const format = 'tarvelix: digest format must be "hex" or "binary", not';
  const cases = [
    ['update(number)', (h) => h.update(42), TypeError, `tarvelix: update data ${kData}, not the number 42`],
    ['update(null)', (h) => h.update(null), TypeError, `tarvelix: update data ${kData}, not null`],
    ['update()', (h) => h.update(), TypeError, `tarvelix: update data ${kData}, not undefined`],
    ['update(true)', (h) => h.update(true), TypeError, `tarvelix: update data ${kData}, not true`],
    ['update(array)', (h) => h.update([1, 2]), TypeError, `tarvelix: update data ${kData}, not an array`],
    ['update(object)', (h) => h.update({ length: 3 }), TypeError, `tarvelix: update data ${kData}, not an Object`],
    ['update(Map)', (h) => h.update(new Map()), TypeError, `tarvelix: update data ${kData}, not a Map`],
    ['update(symbol)', (h) => h.update(Symbol('x')), TypeError, `tarvelix: update data ${kData}, not a symbol`],
    ['update(function)', (h) => h.update(() => 1), TypeError, `tarvelix: update data ${kData}, not a function`],
    ['updateBits without a count', (h) => h.updateBits(bytes), TypeError, 'tarvelix: updateBits needs a number of bits, not undefined'],
    ['updateBits with a string count', (h) => h.updateBits(bytes, '8'), TypeError, 'tarvelix: updateBits needs a number of bits, not the string "8"'],
    ['updateBits(-1)', (h) => h.updateBits(bytes, -1), RangeError, 'tarvelix: the bit count must be a whole number from 0, not -1'],
    ['updateBits(2.5)', (h) => h.updateBits(bytes, 2.5), RangeError, 'tarvelix: the bit count must be a whole number from 0, not 2.5'],
    ['updateBits past the data', (h) => h.updateBits(bytes, 25), RangeError, 'tarvelix: 25 bits asked of 3 bytes (24 bits)'],
    ['updateBits past one byte', (h) => h.updateBits(bytes.subarray(0, 1), 9), RangeError, 'tarvelix: 9 bits asked of 1 byte (8 bits)'],
    ['updateBits of nothing', (h) => h.updateBits(new Uint8Array(0), 1), RangeError, 'tarvelix: 1 bit asked of 0 bytes (0 bits)'],
    ['updateBits of a number', (h) => h.updateBits(5, 1), TypeError, `tarvelix: updateBits data ${kData}, not the number 5`],
    ['digest("base64")', (h) => h.digest('base64'), TypeError, `${format} the string "base64"`],
    ['digest of a long string', (h) => h.digest('hexadecimal, lower case please'), TypeError, `${format} the string "hexadecimal, lower case ..."`],
    ['digest(16)', (h) => h.digest(16), TypeError, `${format} the number 16`],
    ['digest(null)', (h) => h.digest(null), TypeError, `${format} null`],
  ];
  for (const [name, call, type, message] of cases) {
    const hasher = await createTarvelix(256);
    hasher.update('kept');
    const before = hasher.digest();
    assert.throws(() => call(hasher), { name: type.name, message }, name);
    assert.equal(hasher.digest(), before, `${name} changed the hasher`);
  }
});

// A state error, not a type error: the call is well formed, the hasher cannot take it now.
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
    const call = name.split(' ')[0];
    const message = `tarvelix: ${call} after updateBits ended the message inside a byte; call init() to start again`;
    assert.throws(() => follow(hasher), { name: 'StateError', code: 'ERR_TARVELIX_STATE', message }, name);
    assert.throws(() => follow(hasher), (error) => error instanceof StateError && error instanceof Error && !(error instanceof TypeError), name);
    assert.equal(hasher.digest(), before, name);
  }
  // Whole bytes through updateBits end nothing.
  const hasher = await createTarvelix(512);
  hasher.updateBits(new Uint8Array([0x61, 0x62]), 16).update('c');
  assert.equal(hasher.digest(), await tarvelix(512, 'abc'));
});

test('bad messages for the one-shot and for hashMany', async () => {
  const iterable = 'tarvelix: hashMany needs an array or other iterable of messages, not';
  const cases = [
    ['tarvelix(256)', () => tarvelix(256), `tarvelix: data ${kData}, not undefined`],
    ['tarvelix(256, 3n)', () => tarvelix(256, 3n), `tarvelix: data ${kData}, not the bigint 3n`],
    ['hashMany of a string', () => hashMany(256, 'abc'), `${iterable} the string "abc"`],
    ['hashMany()', () => hashMany(256), `${iterable} undefined`],
    ['hashMany of a number', () => hashMany(256, 7), `${iterable} the number 7`],
    ['hashMany of an object', () => hashMany(256, { length: 1 }), `${iterable} an Object`],
    ['a bad message', () => hashMany(256, ['a', 'b', 7]), `tarvelix: message 2 ${kData}, not the number 7`],
    ['a bad format', () => hashMany(256, ['a'], 'base64'), 'tarvelix: hashMany format must be "hex" or "binary", not the string "base64"'],
  ];
  for (const [name, call, message] of cases) await assert.rejects(call(), { name: 'TypeError', message }, name);
});
