#!/usr/bin/env node
// SPDX-License-Identifier: MIT
// Fuzzes the npm package in Node: random call sequences on hashers (update with every kind of
// data, updateBits, copy, init, digest in both formats, and refused calls), hashMany and the
// one-shot over random messages, with the caller's buffers overwritten or transferred right
// after each call. A model beside each hasher keeps the message it was given; every digest is
// checked against the C core, through the small reference program fuzz/npm_reference.c.
//
//   node fuzz/npm_fuzz.mjs REFERENCE [--runs N] [--seconds S] [--seed SEED]
//
// Runs N cases (default 200), or as many as fit in S seconds; the seed (random unless given) is
// printed first, and a failure names it and the case, so that `--seed SEED` repeats the run.
// TARVELIX_WASM=scalar fuzzes the build without SIMD.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const { StateError, createTarvelix, hashMany, tarvelix, wasmInstance } = await import(
  path.join(here, '../js/dist/tarvelix.mjs')
);

function parseArguments(argv) {
  const options = { reference: null, runs: null, seconds: null, seed: null };
  for (let i = 0; i < argv.length; ++i) {
    const [flag, value] = [argv[i], argv[i + 1]];
    if (flag === '--runs') options.runs = Number(argv[++i]);
    else if (flag === '--seconds') options.seconds = Number(argv[++i]);
    else if (flag === '--seed') options.seed = Number(argv[++i]) >>> 0;
    else if (!flag.startsWith('--') && options.reference === null) options.reference = flag;
    else throw new Error(`npm_fuzz: unknown argument ${flag} ${value ?? ''}`);
  }
  if (!options.reference) throw new Error('npm_fuzz: give the path of the npm_reference program');
  if (options.runs === null && options.seconds === null) options.runs = 200;
  options.seed ??= (Math.random() * 2 ** 32) >>> 0;
  return options;
}

// mulberry32: small, seeded, and the same in every Node.
function generator(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 2 ** 32;
  };
  const below = (n) => Math.floor(next() * n);
  return {
    below,
    chance: (p) => next() < p,
    pick: (list) => list[below(list.length)],
    // Mostly short, now and then around a block or the instance's 256 KiB window.
    size() {
      const r = next();
      if (r < 0.6) return below(70);
      if (r < 0.9) return below(1100);
      return 256 * 1024 - 100 + below(300);
    },
    bytes(n) {
      const out = new Uint8Array(n);
      for (let i = 0; i < n; ++i) out[i] = below(256);
      return out;
    },
  };
}

const kLengths = [224, 256, 384, 512];
const encoder = new TextEncoder();
const hex = (bytes) => Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).toString('hex');

// One message as the caller may hand it: the value passed, the bytes it stands for (copied
// now), and how to spoil the caller's copy once the call has returned.
function dataOf(rng, bytes) {
  const kind = rng.below(8);
  const spoilBuffer = (buffer) => () => {
    if (rng.chance(0.5)) new Uint8Array(buffer).fill(0xee);
    else structuredClone(buffer, { transfer: [buffer] });
  };
  const offset = rng.below(5);
  const room = new ArrayBuffer(bytes.length + offset + rng.below(5));
  new Uint8Array(room, offset, bytes.length).set(bytes);
  switch (kind) {
    case 0: {
      const text = Array.from(bytes.subarray(0, 40), (b) => String.fromCodePoint(b < 128 ? b : 0x3b1 + (b % 40))).join('');
      return { value: text, bytes: encoder.encode(text), spoil: () => {} };
    }
    case 1:
      return { value: Buffer.from(room, offset, bytes.length), bytes: bytes.slice(), spoil: spoilBuffer(room) };
    case 2:
      return { value: new DataView(room, offset, bytes.length), bytes: bytes.slice(), spoil: spoilBuffer(room) };
    case 3: {
      const exact = bytes.slice().buffer;
      return { value: exact, bytes: bytes.slice(), spoil: spoilBuffer(exact) };
    }
    case 4: {
      if (bytes.length % 2 !== 0 || offset % 2 !== 0) return dataOf(rng, bytes);
      return { value: new Int16Array(room, offset, bytes.length / 2), bytes: bytes.slice(), spoil: spoilBuffer(room) };
    }
    default:
      return { value: new Uint8Array(room, offset, bytes.length), bytes: bytes.slice(), spoil: spoilBuffer(room) };
  }
}

function lengthName(rng, bits) {
  if (rng.chance(0.7)) return bits;
  return rng.pick([`tarvelix-${bits}`, `TARVELIX-${bits}`, `Tarvelix-${bits}`]);
}

class Model {
  constructor(bits) {
    this.bits = bits;
    this.init();
  }
  init() {
    this.parts = [];
    this.nbits = 0;
    this.ended = false;
  }
  add(bytes, nbits = 8 * bytes.length) {
    const whole = new Uint8Array(Math.ceil(nbits / 8));
    whole.set(bytes.subarray(0, whole.length));
    this.parts.push(whole);
    this.nbits += nbits;
    if (nbits % 8 !== 0) this.ended = true;
  }
  copy() {
    const twin = new Model(this.bits);
    twin.parts = this.parts.slice();
    twin.nbits = this.nbits;
    twin.ended = this.ended;
    return twin;
  }
  // The request for the reference: the bytes end to end (only the last part can end inside a
  // byte, so they are the message's first nbits bits).
  request() {
    const all = Buffer.concat(this.parts);
    return `${this.bits} ${this.nbits} ${all.toString('hex')}`;
  }
}

// One case: a few hashers driven at random, then hashMany and the one-shot. Returns the digests
// to check, each with its request and a word on where it came from.
async function runCase(rng) {
  const checks = [];
  const expect = (request, digest, where) => checks.push({ request, digest: typeof digest === 'string' ? digest : hex(digest), where });
  // hashMany and the one-shot first, so that the first case calls them while the instance is
  // still loading; their inputs are spoiled right after the call.
  const bits = rng.pick(kLengths);
  const messages = Array.from({ length: rng.below(rng.chance(0.2) ? 1200 : 40) }, () => dataOf(rng, rng.bytes(rng.size() % 3000)));
  if (rng.chance(0.1)) messages.push(dataOf(rng, rng.bytes(256 * 1024 + rng.below(100))));
  const format = rng.pick(['hex', 'binary']);
  const pending = hashMany(lengthName(rng, bits), messages.map((m) => m.value), format);
  const one = dataOf(rng, rng.bytes(rng.size()));
  const pendingOne = tarvelix(lengthName(rng, bits), one.value);
  for (const m of messages) m.spoil();
  one.spoil();
  const digests = await pending;
  assert.equal(digests.length, messages.length, 'hashMany gave a digest per message');
  messages.forEach((m, i) => expect(`${bits} ${8 * m.bytes.length} ${hex(m.bytes)}`, digests[i], `hashMany message ${i}`));
  expect(`${bits} ${8 * one.bytes.length} ${hex(one.bytes)}`, await pendingOne, 'tarvelix()');

  const pairs = [];
  for (let n = 1 + rng.below(3); n > 0; --n) {
    const bits = rng.pick(kLengths);
    pairs.push({ hasher: await createTarvelix(lengthName(rng, bits)), model: new Model(bits) });
  }
  for (let step = 0, steps = rng.below(24); step < steps; ++step) {
    const pair = rng.pick(pairs);
    const { hasher, model } = pair;
    const op = rng.below(10);
    if (op <= 3) {
      const data = dataOf(rng, rng.bytes(rng.size()));
      if (model.ended) {
        assert.throws(() => hasher.update(data.value), StateError, 'update after a partial byte');
      } else {
        hasher.update(data.value);
        model.add(data.bytes);
      }
      data.spoil();
    } else if (op <= 5) {
      const bytes = rng.bytes(rng.size() % 200);
      const data = dataOf(rng, bytes);
      if (typeof data.value === 'string') continue;
      // Whole bytes, or a partial byte that ends the message.
      const nbits =
        bytes.length > 0 && rng.chance(0.5) ? 8 * rng.below(bytes.length) + 1 + rng.below(7) : 8 * rng.below(bytes.length + 1);
      if (model.ended) {
        assert.throws(() => hasher.updateBits(data.value, nbits), StateError, 'updateBits after a partial byte');
      } else {
        hasher.updateBits(data.value, nbits);
        model.add(data.bytes, nbits);
      }
      data.spoil();
    } else if (op === 6) {
      pairs.push({ hasher: hasher.copy(), model: model.copy() });
    } else if (op === 7) {
      hasher.init();
      model.init();
    } else {
      const format = rng.pick(['hex', 'binary', undefined]);
      expect(model.request(), format === undefined ? hasher.digest() : hasher.digest(format), 'digest');
    }
  }
  for (const { hasher, model } of pairs) expect(model.request(), hasher.digest('binary'), 'the last digest');

  return checks;
}

function checkWithCore(reference, checks) {
  const input = checks.map((c) => `${c.request}\n`).join('');
  const run = spawnSync(reference, [], { input, encoding: 'utf8', maxBuffer: 1 << 28 });
  if (run.status !== 0) throw new Error(`${reference} failed (${run.status ?? run.signal}): ${run.stderr}`);
  const answers = run.stdout.split('\n');
  checks.forEach((c, i) => {
    if (answers[i] !== c.digest) throw new Error(`${c.where}: the package gave ${c.digest}, the core ${answers[i]} for ${c.request.slice(0, 120)}`);
  });
}

const options = parseArguments(process.argv.slice(2));
console.log(`# npm_fuzz: seed ${options.seed}`);
const rng = generator(options.seed);
const started = Date.now();
let cases = 0;
let digests = 0;
try {
  while (options.runs === null ? Date.now() - started < 1000 * options.seconds : cases < options.runs) {
    const checks = await runCase(rng);
    checkWithCore(options.reference, checks);
    digests += checks.length;
    ++cases;
  }
} catch (error) {
  console.error(`npm_fuzz: case ${cases} of seed ${options.seed} failed (repeat with --seed ${options.seed}):`);
  console.error(error?.stack ?? error);
  process.exit(1);
}
// Asked only now: loading the instance first would leave no call made while it loads.
const { variant } = await wasmInstance();
console.log(`# npm_fuzz: ${cases} cases on the ${variant} build, ${digests} digests, all the core's`);
