// SPDX-License-Identifier: MIT
// A TypeScript user of the package as CommonJS: require resolves to the CommonJS declarations.
import tarvelix = require('tarvelix');

async function main(): Promise<void> {
  const hasher: tarvelix.Tarvelix = await tarvelix.createTarvelix(256);
  const digest: Uint8Array = hasher.update('abc').digest('binary');
  const hex: string = await tarvelix.tarvelix(512, digest);
  const many: string[] = await tarvelix.hashMany(256, [hex]);
  console.log(many[0]);
}
void main();
