// SPDX-License-Identifier: MIT
// The package's digests against the known-answer files the C library's tools wrote: every
// short message with its bit length, the long ones, the Monte Carlo chain, and one message of
// 2^33 bits, whose count passes 32 bits.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { createTarvelix } from '../dist/tarvelix.mjs';
import { bytesFromHex, digestLengths, readEntries } from './known_answers.mjs';

for (const kind of ['ShortMsgKAT', 'LongMsgKAT']) {
  for (const bits of digestLengths) {
    test(`${kind}_${bits}: every entry, its bits given with updateBits`, async () => {
      const entries = readEntries(`${kind}_${bits}.txt`);
      assert.ok(entries.length > 0);
      const hasher = await createTarvelix(bits);
      for (const { Len, Msg, MD } of entries) {
        hasher.init().updateBits(bytesFromHex(Msg), Number(Len));
        assert.equal(hasher.digest(), MD.toLowerCase(), `Len = ${Len}`);
      }
    });
  }
}

for (const bits of digestLengths) {
  test(`MonteCarlo_${bits}: every checkpoint of the chain`, async () => {
    const [header, ...checkpoints] = readEntries(`MonteCarlo_${bits}.txt`);
    const hasher = await createTarvelix(bits);
    let message = bytesFromHex(header.Seed);
    assert.equal(message.length, 128);
    for (const { j, MD } of checkpoints) {
      let digest;
      for (let i = 0; i < 1000; ++i) {
        digest = hasher.init().update(message).digest('binary');
        const next = new Uint8Array(128);
        next.set(digest);
        next.set(message.subarray(0, 128 - digest.length), digest.length);
        message = next;
      }
      assert.equal(Buffer.from(digest).toString('hex'), MD.toLowerCase(), `j = ${j}`);
    }
  });
}

test('ExtremelyLongMsgKAT_256: 2^30 bytes, fed a window and more at a time', async () => {
  const [{ Repeat, Text, MD }] = readEntries('ExtremelyLongMsgKAT_256.txt');
  const text = new TextEncoder().encode(Text);
  const repeat = Number(Repeat);
  // Pieces of 1 MiB: each crosses the instance's input window several times over.
  const perPiece = (1 << 20) / text.length;
  const piece = new Uint8Array(perPiece * text.length);
  for (let i = 0; i < perPiece; ++i) piece.set(text, i * text.length);
  assert.equal(repeat % perPiece, 0);
  const hasher = await createTarvelix(256);
  for (let done = 0; done < repeat; done += perPiece) hasher.update(piece);
  assert.equal(hasher.digest(), MD.toLowerCase());
});
