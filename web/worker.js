// SPDX-License-Identifier: MIT
// Hashes a file for the page without holding it: slices of a few MiB are read one after the
// other, each fed to the four hashers and to the forger, then dropped. The tab's memory stays
// flat however large the file is; the page stays responsive because all of it happens here.
import { createTarvelix, digestLengths } from '../js/dist/tarvelix.mjs';
import { createForger } from '../js/dist/forge.mjs';

const kSlice = 4 << 20;

async function readInSlices(blob, each) {
  for (let at = 0; at < blob.size; at += kSlice) {
    const bytes = new Uint8Array(await blob.slice(at, at + kSlice).arrayBuffer());
    each(bytes);
    postMessage({ type: 'progress', done: Math.min(at + kSlice, blob.size), total: blob.size });
  }
}

// The four digests of the blob and, when asked, the bytes that make its forged twin.
async function hashJob(blob, forge) {
  const hashers = await Promise.all(digestLengths.map((bits) => createTarvelix(bits)));
  const forger = forge ? await createForger() : null;
  await readInSlices(blob, (bytes) => {
    for (const hasher of hashers) hasher.update(bytes);
    forger?.feed(bytes);
  });
  const digests = Object.fromEntries(hashers.map((h) => [h.bits, h.digest()]));
  return { digests, forged: forger ? forger.finish() : null };
}

onmessage = async ({ data }) => {
  try {
    const result = await hashJob(data.blob, data.forge);
    postMessage({ type: 'done', job: data.job, ...result });
  } catch (error) {
    postMessage({ type: 'error', job: data.job, message: String(error?.message ?? error) });
  }
};
