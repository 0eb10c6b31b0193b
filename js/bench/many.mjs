// SPDX-License-Identifier: MIT
// hashMany against hashing the same messages one by one with one hasher, in whatever runs it:
// Node imports it from bench.mjs, Chromium from the served tree. Only the web platform's own
// names, so that both run the same code.

// The workloads the lanes are judged on: many short messages, and fewer of a few blocks each.
export const workloads = [
  { count: 10000, bytes: 64 },
  { count: 1000, bytes: 4096 },
];

function messagesOf({ count, bytes }) {
  const all = new Uint8Array(count * bytes);
  let x = 12345;
  for (let i = 0; i < all.length; ++i) {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    all[i] = x >>> 24;
  }
  return Array.from({ length: count }, (_, i) => all.subarray(i * bytes, (i + 1) * bytes));
}

async function seconds(f) {
  const start = performance.now();
  await f();
  return (performance.now() - start) / 1000;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Each round times both ways once, in turn, so that a busy spell of a shared machine falls on
// both; the ratio of each round is one sample. Messages per second are the best round's.
export async function compare({ createTarvelix, hashMany }, { count, bytes }, rounds = 15) {
  const messages = messagesOf({ count, bytes });
  const hasher = await createTarvelix(256);
  const oneByOne = () => {
    for (const m of messages) hasher.init().update(m).digest('binary');
  };
  const many = () => hashMany(256, messages, 'binary');
  // Both paths compiled by the engine's optimising tier before the rounds count.
  for (let i = 0; i < 3; ++i) {
    await many();
    oneByOne();
  }
  const ratios = [];
  let bestMany = Infinity;
  let bestOne = Infinity;
  for (let round = 0; round < rounds; ++round) {
    const m = await seconds(many);
    const o = await seconds(oneByOne);
    bestMany = Math.min(bestMany, m);
    bestOne = Math.min(bestOne, o);
    ratios.push(o / m);
  }
  return {
    count,
    bytes,
    manyPerSecond: count / bestMany,
    onePerSecond: count / bestOne,
    ratio: median(ratios),
    low: Math.min(...ratios),
    high: Math.max(...ratios),
  };
}

export function describe({ count, bytes, manyPerSecond, onePerSecond, ratio, low, high }) {
  const what = `${count} x ${bytes} B`;
  return (
    `${what.padEnd(12)} hashMany ${(manyPerSecond / 1e6).toFixed(2)} M/s, one by one ` +
    `${(onePerSecond / 1e6).toFixed(2)} M/s: ${ratio.toFixed(2)} x (rounds ${low.toFixed(2)}-${high.toFixed(2)})`
  );
}
