// SPDX-License-Identifier: MIT
// The packed tarball as a user gets it: installed offline into an empty project, then used
// from an ES module, from CommonJS and through its TypeScript declarations' file names.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const pkg = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const npm = process.env.NPM || 'npm';
const abc256 = '99c9b9744fc81c819b0a1813cd8940fed69db5b14cfa07f0ba591dfc3c02e872';

test('npm pack gives a tarball that installs offline and works from ESM and CommonJS', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelix-pack-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const env = { ...process.env, npm_config_cache: path.join(dir, 'cache'), npm_config_update_notifier: 'false' };
  // The build is already there; --ignore-scripts keeps pack from building it again.
  const packed = JSON.parse(
    execFileSync(npm, ['pack', '--json', '--ignore-scripts', '--pack-destination', dir], { cwd: pkg, env, encoding: 'utf8' }),
  );
  const files = packed[0].files.map((f) => f.path).sort();
  assert.deepEqual(files, [
    'LICENSE',
    'README.md',
    'dist/tarvelix.cjs',
    'dist/tarvelix.d.cts',
    'dist/tarvelix.d.ts',
    'dist/tarvelix.mjs',
    'package.json',
  ]);

  const project = path.join(dir, 'project');
  fs.mkdirSync(project);
  fs.writeFileSync(path.join(project, 'package.json'), '{ "name": "consumer", "private": true }\n');
  execFileSync(npm, ['install', '--offline', '--no-audit', '--no-fund', path.join(dir, packed[0].filename)], {
    cwd: project,
    env,
    stdio: 'pipe',
  });
  const installed = JSON.parse(fs.readFileSync(path.join(project, 'node_modules/tarvelix/package.json'), 'utf8'));
  assert.deepEqual(installed.dependencies ?? {}, {});

  fs.writeFileSync(
    path.join(project, 'esm.mjs'),
    "import { tarvelix, createTarvelix } from 'tarvelix';\n" +
      "const h = await createTarvelix(256);\n" +
      "console.log(await tarvelix(256, 'abc'), h.update('a').update('bc').digest());\n",
  );
  fs.writeFileSync(
    path.join(project, 'cjs.cjs'),
    "const { tarvelix, hashMany } = require('tarvelix');\n" +
      "Promise.all([tarvelix(256, 'abc'), hashMany(256, ['abc'])]).then(([a, [b]]) => console.log(a, b));\n",
  );
  for (const script of ['esm.mjs', 'cjs.cjs']) {
    const out = execFileSync(process.execPath, [script], { cwd: project, encoding: 'utf8' });
    assert.equal(out, `${abc256} ${abc256}\n`, script);
  }
  // The license's notice and the front page with its warning travel with the package.
  const installedDir = path.join(project, 'node_modules/tarvelix');
  assert.equal(fs.readFileSync(path.join(installedDir, 'LICENSE'), 'utf8'), fs.readFileSync(path.join(pkg, '../LICENSE'), 'utf8'));
  assert.match(fs.readFileSync(path.join(installedDir, 'README.md'), 'utf8'), /Not for security/);
  // The declarations each entry point names are in the package.
  for (const entry of Object.values(installed.exports['.']))
    assert.ok(fs.existsSync(path.join(project, 'node_modules/tarvelix', entry.types)), entry.types);
});
