// SPDX-License-Identifier: MIT
// Reads the shipped known-answer files: entries of "Key = Value" lines separated by blank
// lines, comments starting with #.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const answersDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../kat/answers');
export const digestLengths = [224, 256, 384, 512];

export function readEntries(name) {
  const entries = [];
  let entry = {};
  for (const line of fs.readFileSync(path.join(answersDir, name), 'utf8').split('\n')) {
    const text = line.trim();
    if (text.startsWith('#')) continue;
    if (text === '') {
      if (Object.keys(entry).length > 0) entries.push(entry);
      entry = {};
      continue;
    }
    const eq = text.indexOf(' = ');
    if (eq < 0) throw new Error(`${name}: not a "Key = Value" line: ${text}`);
    entry[text.slice(0, eq)] = text.slice(eq + 3);
  }
  if (Object.keys(entry).length > 0) entries.push(entry);
  return entries;
}

export function bytesFromHex(hex) {
  return Uint8Array.from(hex.match(/../g) ?? [], (pair) => parseInt(pair, 16));
}
