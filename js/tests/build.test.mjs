// SPDX-License-Identifier: MIT
// The build finds the core's sources by looking, not from a list: every source the core's own
// build names must be among those it finds, wherever the core puts it under hash/.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { headerDirs, sourcesUnder } from '../scripts/build.mjs';

const hashDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../hash');

test("the build compiles every source of the core's CMake lists and sees every header folder", () => {
  const found = new Set(sourcesUnder(hashDir, (name) => name.endsWith('.cpp')));
  const lists = sourcesUnder(hashDir, (name) => name === 'CMakeLists.txt');
  let named = 0;
  for (const list of lists) {
    for (const [source] of fs.readFileSync(list, 'utf8').matchAll(/[\w/.-]+\.cpp\b/g)) {
      const file = path.resolve(path.dirname(list), source.replace('${CMAKE_CURRENT_SOURCE_DIR}/', ''));
      assert.ok(found.has(file), `${path.relative(hashDir, file)} is built by CMake but not found`);
      ++named;
    }
  }
  assert.ok(named > 0, 'no source named in the CMake lists');
  const dirs = headerDirs(hashDir);
  assert.ok(dirs.some((d) => fs.existsSync(path.join(d, 'tarvelix.h'))), 'no folder with tarvelix.h');
});
