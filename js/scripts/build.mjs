#!/usr/bin/env node
// SPDX-License-Identifier: MIT
// Builds the package from the library's own sources: every C++ source of the hash core and the
// binding's C file compiled by clang for wasm32-wasi, linked by lld into one instance with no
// imports, and embedded as base64 into the ES module and the CommonJS module, so that one file
// loads in Node and in a browser without looking up another. It also builds the page's forge
// module: the hash beside the forge library's second-preimage step.
//
// Environment: CLANG (default clang), TARVELIX_WASI_SYSROOT (default /usr, where Debian's
// wasi-libc and libc++ for wasm32 put their files).
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const pkg = path.resolve(here, '..');
const root = path.resolve(pkg, '..');
const build = path.join(pkg, 'build');
const dist = path.join(pkg, 'dist');
const clang = process.env.CLANG || 'clang';
const sysroot = process.env.TARVELIX_WASI_SYSROOT || '/usr';

// Every file under dir whose name passes keep, in a stable order: the core's file list is its
// own business, so it is read from the tree rather than written down here.
export function sourcesUnder(dir, keep) {
  const found = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) found.push(...sourcesUnder(full, keep));
    else if (keep(entry.name)) found.push(full);
  }
  return found.sort();
}

// The folders of the core that hold headers: the public one and the core's own.
export function headerDirs(dir) {
  const dirs = new Set();
  for (const file of sourcesUnder(dir, (name) => name.endsWith('.h'))) dirs.add(path.dirname(file));
  return [...dirs].sort();
}

// libc++ 14, the C++ library Debian has for wasm32, cannot make a std::span of a
// std::string_view; the public header does that in one inline function. A copy with the span
// spelt out, included before anything else, stands in for it (its include guard keeps the
// original out); when the header no longer needs it the copy is the header itself.
function publicHeaderFor(dirs) {
  const header = dirs.map((d) => path.join(d, 'tarvelix.h')).find((f) => fs.existsSync(f));
  if (!header) throw new Error(`no tarvelix.h under ${path.join(root, 'hash')}`);
  const text = fs
    .readFileSync(header, 'utf8')
    .replaceAll('std::span(text))', 'std::span(text.data(), text.size()))');
  const copy = path.join(build, 'tarvelix.h');
  fs.writeFileSync(copy, text);
  return copy;
}

async function compileAll(jobs) {
  // As many compilers at once as there are processors, no more.
  const width = Math.max(1, os.availableParallelism?.() ?? os.cpus().length);
  let next = 0;
  async function worker() {
    while (next < jobs.length) {
      const { args } = jobs[next++];
      await run(clang, args, { maxBuffer: 1 << 24 }).catch((error) => {
        throw new Error(`${clang} ${args.join(' ')}\n${error.stderr || error.message}`);
      });
    }
  }
  await Promise.all(Array.from({ length: Math.min(width, jobs.length) }, worker));
}

const common = ['--target=wasm32-wasi', `--sysroot=${sysroot}`, '-O3', '-DNDEBUG'];

function objectName(source) {
  const relative = path.relative(root, source).replaceAll(path.sep, '_');
  return path.join(build, 'objects', relative.replace(/\.(c|cpp)$/, '.o'));
}

// Compiles each source once into build/objects; both modules link the core's objects.
async function compile({ cSources = [], cxxSources = [], includeDirs, forced }) {
  fs.mkdirSync(path.join(build, 'objects'), { recursive: true });
  const includes = includeDirs.flatMap((d) => ['-I', d]);
  const jobs = [];
  const objects = [];
  for (const source of cSources) {
    const out = objectName(source);
    objects.push(out);
    jobs.push({ args: [...common, '-std=c11', '-Wall', '-Wextra', '-Werror', ...includes, '-c', source, '-o', out] });
  }
  for (const source of cxxSources) {
    const out = objectName(source);
    objects.push(out);
    // -fexceptions only so that the public header's inline throwing helpers parse; nothing
    // compiled here throws, and a throw that did creep in would fail the link below.
    jobs.push({ args: [...common, '-std=c++20', '-fexceptions', '-include', forced, ...includes, '-c', source, '-o', out] });
  }
  await compileAll(jobs);
  return objects;
}

async function link(name, objects, libraries = []) {
  const wasm = path.join(build, `${name}.wasm`);
  await run(clang, [...common, '-mexec-model=reactor', '-Wl,--strip-all', ...objects, ...libraries, '-o', wasm]).catch(
    (error) => {
      throw new Error(`linking ${wasm}\n${error.stderr || error.message}`);
    },
  );
  return fs.readFileSync(wasm);
}

// The ES module from the source with the instance's bytes filled in, and the CommonJS module
// from that: the source has a single export statement at its end.
function writeModules(sourceName, baseName, wasm, { commonjs }) {
  const source = fs.readFileSync(path.join(pkg, 'src', sourceName), 'utf8');
  const marker = "'@WASM_BASE64@'";
  if (!source.includes(marker)) throw new Error(`${sourceName} has no ${marker}`);
  const esm = source.replace(marker, `'${wasm.toString('base64')}'`);
  fs.writeFileSync(path.join(dist, `${baseName}.mjs`), esm);
  if (!commonjs) return;
  const exportLine = /^export \{([^}]*)\};\s*$/m;
  if (!exportLine.test(esm)) throw new Error(`${sourceName} must end with one export { ... } line`);
  const cjs = `'use strict';\n${esm.replace(exportLine, 'module.exports = {$1};\n')}`;
  fs.writeFileSync(path.join(dist, `${baseName}.cjs`), cjs);
}

async function main() {
  fs.mkdirSync(build, { recursive: true });
  fs.mkdirSync(dist, { recursive: true });
  const hashDir = path.join(root, 'hash');
  const hashSources = sourcesUnder(hashDir, (name) => name.endsWith('.cpp'));
  const hashIncludes = headerDirs(hashDir);
  const forced = publicHeaderFor(hashIncludes);

  const forgeDir = path.join(root, 'forge');
  const [core, binding, forgeObjects] = await Promise.all([
    compile({ cxxSources: hashSources, includeDirs: hashIncludes, forced }),
    compile({ cSources: [path.join(pkg, 'src', 'binding.c')], includeDirs: hashIncludes, forced }),
    compile({
      cxxSources: [path.join(forgeDir, 'forge.cpp'), path.join(pkg, 'src', 'forge_binding.cpp')],
      includeDirs: [...hashIncludes, forgeDir],
      forced,
    }),
  ]);

  const hash = await link('tarvelix', [...core, ...binding]);
  writeModules('tarvelix.js', 'tarvelix', hash, { commonjs: true });
  fs.copyFileSync(path.join(pkg, 'src', 'tarvelix.d.ts'), path.join(dist, 'tarvelix.d.ts'));
  fs.copyFileSync(path.join(pkg, 'src', 'tarvelix.d.ts'), path.join(dist, 'tarvelix.d.cts'));

  const forge = await link('forge', [...core, ...forgeObjects], ['-lc++', '-lc++abi']);
  writeModules('forge.js', 'forge', forge, { commonjs: false });
  console.log(`built ${path.relative(process.cwd(), dist)}: tarvelix ${hash.length} bytes of wasm, forge ${forge.length}`);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  main().catch((error) => {
    console.error(`npm run build: ${error.message}`);
    process.exit(1);
  });
}
