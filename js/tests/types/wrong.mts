// SPDX-License-Identifier: MIT
// Wrong uses that the declarations must refuse; each line marked "wrong" is one tsc error, and
// no other line may be one.
import { createTarvelix, hashMany, tarvelix } from 'tarvelix';

const hasher = await createTarvelix(256);
await createTarvelix(100); // wrong: not a digest length
await createTarvelix('tarvelix-100'); // wrong: not a digest name
await tarvelix('256', 'abc'); // wrong: a number as a string is no name
await tarvelix(256, 42); // wrong: not data
const text: string = hasher.digest('binary'); // wrong: binary digests are bytes
hasher.digest('base64'); // wrong: no such format
hasher.updateBits('abc'); // wrong: the bit count is needed
const bytes: Uint8Array[] = await hashMany(256, ['a']); // wrong: hex digests are strings
hasher.bits = 512; // wrong: the length is read-only
console.log(text, bytes);
