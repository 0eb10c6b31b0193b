// SPDX-License-Identifier: MIT
// The forge's "differs in ..." text: numbered from 1 as cmp does, each range said once.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { describeChangedBytes } from '../changed_bytes.js';

test('changed words are named as byte ranges from 1', () => {
  const cases = [
    // words, file size, text
    [[3], 100, 'bytes 13–16'],
    [[3, 4], 17, 'bytes 13–17'],
    [[4], 17, 'byte 17'],
    [[4, 3], 20, 'bytes 13–20'],
    [[0, 2], 12, 'bytes 1–4 and 9–12'],
    [[0, 2, 5], 22, 'bytes 1–4, 9–12 and 21–22'],
    [[250000, 250001], 1e6 + 3, 'bytes 1,000,001–1,000,003'],
    [[3, 3], 16, 'bytes 13–16'],
  ];
  for (const [words, size, text] of cases) assert.equal(describeChangedBytes(words, size), text, `${words} of ${size}`);
});
