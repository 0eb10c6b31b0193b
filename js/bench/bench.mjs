#!/usr/bin/env node
// SPDX-License-Identifier: MIT
// Throughput of the package on 256 MiB in Node beside the native library measured in the same
// run, printed as ratios to the native portable backend. The native figures come from the
// project's benchmark program (digests of 1 MiB messages, one after another, per backend); it
// is built with the bench preset when missing (TARVELIX_BENCH names another). hash-wasm's
// SHA-256 and BLAKE3 run beside as anchors, installed into a temporary folder for this run
// only (they need the npm registry; skipped without it).
//
// Then hashMany against hashing the same messages one by one, in Node with each build and in
// headless Chromium where it starts (`npm run bench -- --many` runs only that part).
//
//   npm run build && npm run bench
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { Browser, findChromium, serveTree } from '../../web/tests/chromium.mjs';
import { createTarvelix, hashMany, wasmInstance } from '../dist/tarvelix.mjs';
import { compare, describe, workloads } from './many.mjs';

const pkg = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const root = path.resolve(pkg, '..');
const kTotal = 256 << 20;
const kPiece = 1 << 20;
const kRounds = 3;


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

// hashMany against one by one in this process, with the build TARVELIX_WASM picked.
if (process.argv[2] === '--many-here') {
  const results = [];
  for (const workload of workloads) results.push(await compare({ createTarvelix, hashMany }, workload));
  console.log(JSON.stringify({ results, loaded: (await wasmInstance()).variant }));
  process.exit(0);
}

// The same comparison in headless Chromium, on the tree served as the page is; null where
// Chromium cannot start.
async function manyInChromium() {
  const executable = findChromium();
  if (!executable) return null;
  const site = await serveTree(root);
  let browser = null;
  try {
    browser = await Browser.launch(executable);
    const page = await browser.newPage();
    await page.goto(`${site.origin}/web/`);
    return await page.evaluate(`(async () => {
      const tarvelix = await import('/js/dist/tarvelix.mjs');
      const { compare, workloads } = await import('/js/bench/many.mjs');
      const results = [];
      for (const workload of workloads) results.push(await compare(tarvelix, workload));
      return { results, loaded: (await tarvelix.wasmInstance()).variant, agent: navigator.userAgent.match(/Chrome\\/[\\d.]+/)?.[0] };
    })()`);
  } catch (error) {
    console.error(`chromium left out: ${error.message.split('\n')[0]}`);
    return null;
  } finally {
    await browser?.close();
    site.close();
  }
}

// Many messages: what the lanes do in WebAssembly, with and without SIMD (each build in a
// process of its own, as TARVELIX_WASM picks it at load), against one by one.
const manyLines = [];
for (const variant of ['simd', 'scalar']) {
  const out = execFileSync(process.execPath, [fileURLToPath(import.meta.url), '--many-here'], {
    env: { ...process.env, TARVELIX_WASM: variant },
    encoding: 'utf8',
  });
  const { results, loaded } = JSON.parse(out);
  for (const result of results) manyLines.push(`node ${process.version}, ${loaded} build, ${describe(result)}`);
}
const chromium = await manyInChromium();
for (const result of chromium?.results ?? []) manyLines.push(`${chromium.agent}, ${chromium.loaded} build, ${describe(result)}`);
const manyHeading = () =>
  `hashMany against one by one, 256 bits, median ratio of 15 rounds (range); ${os.cpus()[0].model}, ` +
  `load ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} processors`;
// --many: only these, without the native build and the registry.
if (process.argv[2] === '--many') {
  console.log([manyHeading(), ...manyLines].join('\n'));
  process.exit(0);
}

const message = new Uint8Array(kTotal);
for (let at = 0; at < kTotal; at += 1 << 16) crypto.randomFillSync(message, at, 1 << 16);
const native = nativeBackends();
const rows = [];
for (const bits of [256, 512]) rows.push([`tarvelix wasm, ${bits} bits`, mibPerSecond(streamed(await createTarvelix(bits)))]);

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
console.log([manyHeading(), ...manyLines].join('\n'));
