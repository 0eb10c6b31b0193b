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

// The project's one warning set, read from the file the CMake build takes it from, so that the
// WebAssembly build (the only one of the SIMD128 lanes) is held to the same flags; warnings are
// errors here as they are in CI.
export function projectWarnings(file = path.join(root, 'cmake', 'Warnings.cmake')) {
  const flags = [...new Set(fs.readFileSync(file, 'utf8').match(/(?<=\s|^)-W[a-z][\w=+-]*/gm) ?? [])].filter(
    (flag) => flag !== '-Werror',
  );
  if (!flags.includes('-Wall')) throw new Error(`${file} names no -Wall: the warning set was not found`);
  return [...flags, '-Werror'];
}

function objectName(variant, source) {
  const relative = path.relative(root, source).replaceAll(path.sep, '_');
  return path.join(build, variant, relative.replace(/\.(c|cpp)$/, '.o'));
}

// Compiles each source once per variant into build/<variant>; the modules of a variant link
// the same core objects.
function compile({ variant, flags = [], cSources = [], cxxSources = [], includeDirs }) {
  fs.mkdirSync(path.join(build, variant), { recursive: true });
  const includes = includeDirs.flatMap((d) => ['-I', d]);
  const warnings = projectWarnings();
  // The set is the C++ one; these have no meaning in C.
  const cxxOnly = new Set(['-Wold-style-cast', '-Wnon-virtual-dtor', '-Woverloaded-virtual']);
  const cWarnings = warnings.filter((flag) => !cxxOnly.has(flag));
  const jobs = [];
  const objects = [];
  for (const source of cSources) {
    const out = objectName(variant, source);
    objects.push(out);
    jobs.push({ args: [...common, ...flags, '-std=c11', ...cWarnings, ...includes, '-c', source, '-o', out] });
  }
  for (const source of cxxSources) {
    const out = objectName(variant, source);
    objects.push(out);
    // -fexceptions only so that the public header's inline throwing helpers parse; nothing
    // compiled here throws, and a throw that did creep in would fail the link below.
    jobs.push({
      args: [...common, ...flags, '-std=c++20', '-fexceptions', ...warnings, ...includes, '-c', source, '-o', out],
    });
  }
  return { jobs, objects };
}

async function link(name, objects, { flags = [], libraries = [] } = {}) {
  const wasm = path.join(build, `${name}.wasm`);
  await run(clang, [...common, ...flags, '-mexec-model=reactor', '-Wl,--strip-all', ...objects, ...libraries, '-o', wasm]).catch(
    (error) => {
      throw new Error(`linking ${wasm}\n${error.stderr || error.message}`);
    },
  );
  return fs.readFileSync(wasm);
}

// The ES module from the source with the instances' bytes filled in for their markers, and the
// CommonJS module from that: the source has a single export statement at its end.
function writeModules(sourceName, baseName, wasms, { commonjs }) {
  let esm = fs.readFileSync(path.join(pkg, 'src', sourceName), 'utf8');
  for (const [marker, wasm] of Object.entries(wasms)) {
    const quoted = `'@${marker}@'`;
    if (!esm.includes(quoted)) throw new Error(`${sourceName} has no ${quoted}`);
    esm = esm.replace(quoted, `'${wasm.toString('base64')}'`);
  }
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

  const forgeDir = path.join(root, 'forge');
  const binding = path.join(pkg, 'src', 'binding.c');
  // With WebAssembly SIMD the many-message call runs the core's SIMD128 lanes, many messages side
  // by side (docs/javascript.md has the figures); one chain is the same in both builds. The
  // package carries both and loads the SIMD one where it validates. Every engine with SIMD128
  // has bulk memory too, which makes the core's copies single instructions instead of calls.
  const simd = ['-msimd128', '-mbulk-memory'];
  const parts = [
    compile({ variant: 'simd', flags: simd, cxxSources: hashSources, cSources: [binding], includeDirs: hashIncludes }),
    compile({ variant: 'scalar', cxxSources: hashSources, includeDirs: hashIncludes }),
    compile({ variant: 'scalar', cSources: [binding], includeDirs: hashIncludes }),
    compile({
      variant: 'scalar',
      cxxSources: [path.join(forgeDir, 'forge.cpp'), path.join(pkg, 'src', 'forge_binding.cpp')],
      includeDirs: [...hashIncludes, forgeDir],
    }),
  ];
  await compileAll(parts.flatMap((part) => part.jobs));
  const [simdObjects, scalarCore, scalarBinding, forgeObjects] = parts.map((part) => part.objects);

  const hashSimd = await link('tarvelix-simd', simdObjects, { flags: simd });
  const hashScalar = await link('tarvelix-scalar', [...scalarCore, ...scalarBinding]);
  writeModules('tarvelix.js', 'tarvelix', { WASM_SIMD_BASE64: hashSimd, WASM_SCALAR_BASE64: hashScalar }, { commonjs: true });
  fs.copyFileSync(path.join(pkg, 'src', 'tarvelix.d.ts'), path.join(dist, 'tarvelix.d.ts'));
  fs.copyFileSync(path.join(pkg, 'src', 'tarvelix.d.ts'), path.join(dist, 'tarvelix.d.cts'));
  // The license asks for its notice in every copy, the tarball included; the tree keeps one.
  fs.copyFileSync(path.join(root, 'LICENSE'), path.join(pkg, 'LICENSE'));

  const forge = await link('forge', [...scalarCore, ...forgeObjects], { libraries: ['-lc++', '-lc++abi'] });
  writeModules('forge.js', 'forge', { WASM_BASE64: forge }, { commonjs: false });
  const sizes = `tarvelix ${hashSimd.length} + ${hashScalar.length} bytes of wasm (SIMD and scalar), forge ${forge.length}`;
  console.log(`built ${path.relative(process.cwd(), dist) || 'dist'}: ${sizes}`);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  main().catch((error) => {
    console.error(`npm run build: ${error.message}`);
    process.exit(1);
  });
}
