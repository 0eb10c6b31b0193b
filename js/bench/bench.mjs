#!/usr/bin/env node
// SPDX-License-Identifier: MIT
// Throughput of the package on 256 MiB in Node beside the native library measured in the same
// run, printed as ratios to the native portable backend. The native figures come from the
// project's benchmark program (digests of 1 MiB messages, one after another, per backend); it
// is built with the bench preset when missing (TARVELIX_BENCH names another). hash-wasm's
// SHA-256 and BLAKE3 run beside as anchors, installed into a temporary folder for this run
// only (they need the npm registry; skipped without it).
//
//   npm run build && npm run bench
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { createTarvelix, hashMany, wasmInstance } from '../dist/tarvelix.mjs';

const pkg = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const root = path.resolve(pkg, '..');
const kTotal = 256 << 20;
const kPiece = 1 << 20;
const kRounds = 3;

const message = new Uint8Array(kTotal);
for (let at = 0; at < kTotal; at += 1 << 16) crypto.randomFillSync(message, at, 1 << 16);

// The best of a few passes over the whole message, in MiB/s.
function mibPerSecond(hashOnce) {
  let best = Infinity;
  for (let round = 0; round < kRounds; ++round) {
    const start = process.hrtime.bigint();
    hashOnce();
    best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e9);
  }
  return kTotal / (1 << 20) / best;
}

function streamed(hasher) {
  return () => {
    hasher.init();
    for (let at = 0; at < kTotal; at += kPiece) hasher.update(message.subarray(at, at + kPiece));
    hasher.digest();
  };
}

function nativeBackends() {
  let program = process.env.TARVELIX_BENCH ?? path.join(root, 'build/bench/bin/tarvelix_bench');
  if (!fs.existsSync(program)) {
    console.error('building the native benchmark (cmake --preset bench)...');
    execFileSync('cmake', ['--preset', 'bench'], { cwd: root, stdio: ['ignore', 'ignore', 'inherit'] });
    execFileSync('cmake', ['--build', '--preset', 'bench', '--target', 'tarvelix_bench'], {
      cwd: root,
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    program = path.join(root, 'build/bench/bin/tarvelix_bench');
  }
  const report = JSON.parse(
    execFileSync(program, ['--benchmark_filter=^digest/[a-z0-9]+/256/1048576$', '--benchmark_format=json', '--benchmark_min_time=1'], {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'],
    }),
  );
  const scale = { ns: 1e-9, us: 1e-6, ms: 1e-3, s: 1 };
  return Object.fromEntries(
    report.benchmarks.map((b) => [b.name.split('/')[1], 1 / (b.real_time * scale[b.time_unit])]),
  );
}

async function anchors() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelix-bench-'));
  try {
    execFileSync('npm', ['install', '--prefix', dir, '--no-audit', '--no-fund', '--no-save', 'hash-wasm@4'], {
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    const hashWasm = await import(pathToFileURL(path.join(dir, 'node_modules/hash-wasm/dist/index.esm.js')).href);
    return { dir, sha256: await hashWasm.createSHA256(), blake3: await hashWasm.createBLAKE3() };
  } catch (error) {
    console.error(`hash-wasm not installed, anchors left out: ${String(error.stderr ?? error.message).trim().split('\n')[0]}`);
    return { dir };
  }
}

if (process.argv[2] === '--many') {
  const shorts = Array.from({ length: 1 << 16 }, (_, i) => message.subarray(64 * i, 64 * i + 64));
  const hasher = await createTarvelix(256);
  const perSecond = async (f) => {
    let best = Infinity;
    for (let round = 0; round < 3 * kRounds; ++round) {
      const start = process.hrtime.bigint();
      await f();
      best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e9);
    }
    return shorts.length / best;
  };
  const many = await perSecond(() => hashMany(256, shorts, 'binary'));
  const one = await perSecond(() => {
    for (const m of shorts) hasher.init().update(m).digest('binary');
  });
  console.log(JSON.stringify({ many, one, loaded: (await wasmInstance()).variant }));
  process.exit(0);
}

const native = nativeBackends();
const rows = [];
for (const bits of [256, 512]) rows.push([`tarvelix wasm, ${bits} bits`, mibPerSecond(streamed(await createTarvelix(bits)))]);

// Many short messages: what the lanes do in WebAssembly, with and without SIMD (each build in
// a process of its own, as TARVELIX_WASM picks it at load), against one by one.
for (const variant of ['simd', 'scalar']) {
  const out = execFileSync(process.execPath, [fileURLToPath(import.meta.url), '--many'], {
    env: { ...process.env, TARVELIX_WASM: variant },
    encoding: 'utf8',
  });
  const { many, one, loaded } = JSON.parse(out);
  rows.push([`hashMany, 64 B messages, ${loaded} build: ${(many / 1e6).toFixed(2)} M/s, one by one ${(one / 1e6).toFixed(2)} M/s`, NaN]);
}

const extra = await anchors();
if (extra.sha256) rows.push(['hash-wasm SHA-256', mibPerSecond(streamed(extra.sha256))]);
if (extra.blake3) rows.push(['hash-wasm BLAKE3', mibPerSecond(streamed(extra.blake3))]);
fs.rmSync(extra.dir, { recursive: true, force: true });
for (const [name, mib] of Object.entries(native)) rows.push([`native ${name}, 256 bits (1 MiB messages)`, mib]);

const baseline = native.portable;
console.log(`256 MiB in pieces of 1 MiB, best of ${kRounds}; node ${process.version}, ${os.cpus()[0].model}`);
console.log(`${'what'.padEnd(48)} ${'MiB/s'.padStart(8)}  ratio to native portable`);
for (const [name, mib] of rows) {
  if (Number.isNaN(mib)) console.log(name);
  else console.log(`${name.padEnd(48)} ${mib.toFixed(0).padStart(8)}  ${(mib / baseline).toFixed(2)}`);
}
