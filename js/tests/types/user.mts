// SPDX-License-Identifier: MIT
// A TypeScript user of the package as an ES module: every call of the declarations with the
// types a user writes, each result used as the type it must have.
import { StateError, createTarvelix, digestLengths, hashMany, tarvelix, wasmInstance, type DigestBits, type DigestLength, type Tarvelix } from 'tarvelix';

const bits: DigestBits = 384;
const hex: string = await tarvelix(256, 'abc');
const hasher: Tarvelix = await createTarvelix(bits);
const again: Tarvelix = hasher.init().update(new Uint8Array([1, 2])).update(new ArrayBuffer(3)).updateBits(new Uint8Array([0xff]), 3);
const bytes: Uint8Array = again.copy().digest('binary');
const text: string = hasher.digest();
const same: string = hasher.digest('hex');
const sizes: number = hasher.bits + hasher.digestSize + hasher.blockSize;
const many: string[] = await hashMany(512, ['a', new DataView(new ArrayBuffer(1))]);
const manyBytes: Uint8Array[] = await hashMany(224, new Set(['a']), 'binary');
const named: DigestLength = 'tarvelix-512';
const byName: string = await tarvelix(named, 'abc') + (await createTarvelix()).digest() + (await createTarvelix('TARVELIX-224')).digest();
try {
  hasher.update('more');
} catch (error) {
  if (error instanceof StateError) console.log(error.code satisfies 'ERR_TARVELIX_STATE');
}
const { memoryBytes, variant } = await wasmInstance();
const which: 'simd' | 'scalar' = variant;
const every: readonly DigestBits[] = digestLengths;
console.log(byName, hex, bytes, text, same, sizes, many, manyBytes, memoryBytes + 1, which, every);
