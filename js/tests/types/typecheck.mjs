// SPDX-License-Identifier: MIT
// The TypeScript declarations as users compile against them: tsc resolves 'tarvelix' through the
// package's exports in a project of its own, where a small user as an ES module and as CommonJS
// must compile cleanly and a user with wrong types must fail on exactly its wrong lines.
// typescript comes from the package's development dependencies (npm ci in js/); without it the
// test says so and is skipped.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const pkg = path.resolve(here, '../..');
const tsc = path.join(pkg, 'node_modules/typescript/bin/tsc');
const options = ['--noEmit', '--strict', '--target', 'es2022', '--lib', 'es2022,dom', '--module', 'nodenext', '--moduleResolution', 'nodenext'];

function project(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelix-types-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.writeFileSync(path.join(dir, 'package.json'), '{ "name": "consumer", "private": true, "type": "module" }\n');
  fs.mkdirSync(path.join(dir, 'node_modules'));
  fs.symlinkSync(pkg, path.join(dir, 'node_modules/tarvelix'), 'dir');
  for (const name of ['user.mts', 'user.cts', 'wrong.mts']) fs.copyFileSync(path.join(here, name), path.join(dir, name));
  return dir;
}

function compile(dir, files) {
  const run = spawnSync(process.execPath, [tsc, ...options, ...files], { cwd: dir, encoding: 'utf8' });
  return { status: run.status, output: `${run.stdout}${run.stderr}` };
}

test('tsc compiles a typed user of the package as an ES module and as CommonJS', (t) => {
  if (!fs.existsSync(tsc)) return t.skip('typescript is not installed: run npm ci in js/');
  const dir = project(t);
  const { status, output } = compile(dir, ['user.mts', 'user.cts']);
  assert.equal(status, 0, output);
});

test('tsc refuses each wrong type, and only those', (t) => {
  if (!fs.existsSync(tsc)) return t.skip('typescript is not installed: run npm ci in js/');
  const dir = project(t);
  const lines = fs.readFileSync(path.join(dir, 'wrong.mts'), 'utf8').split('\n');
  const expected = lines.flatMap((line, i) => (/\/\/ wrong:/.test(line) ? [i + 1] : []));
  const { status, output } = compile(dir, ['wrong.mts']);
  assert.notEqual(status, 0, output);
  const reported = [...new Set([...output.matchAll(/^wrong\.mts\((\d+),\d+\): error/gm)].map((m) => Number(m[1])))];
  assert.deepEqual(reported, expected, output);
});
