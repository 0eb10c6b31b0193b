// SPDX-License-Identifier: MIT
// Tarvelix-1 for JavaScript. Not for security: Tarvelix-1 can be forged at will; never use it
// for signatures, authentication or integrity against an attacker.

/** The digest lengths, in bits. The block is as long as the digest. */
export type DigestBits = 224 | 256 | 384 | 512;

/** Message data: strings are taken as UTF-8. */
export type Data = string | ArrayBufferView | ArrayBuffer;

export interface Tarvelix {
  /** The digest length in bits. */
  readonly bits: DigestBits;
  /** The digest length in bytes: bits / 8. */
  readonly digestSize: number;
  /** The block length in bytes, the same as the digest's. */
  readonly blockSize: number;
  /** Starts a new message of the same length. */
  init(): this;
  /** Adds whole bytes. TypeError after updateBits ended the message inside a byte. */
  update(data: Data): this;
  /**
   * Adds the first nbits bits of data, high bits of each byte first: the way to end a message
   * inside a byte. RangeError when nbits exceeds the data's bits; after a count that is not a
   * multiple of 8 nothing more can be added until init().
   */
  updateBits(data: Data, nbits: number): this;
  /** The digest of everything added so far; the hasher may go on afterwards. */
  digest(format?: 'hex'): string;
  digest(format: 'binary'): Uint8Array;
  /** An independent hasher in the same state. */
  copy(): Tarvelix;
}

/** A hasher of bits bits (TypeError for a non-number, RangeError for another length). */
export function createTarvelix(bits: DigestBits): Promise<Tarvelix>;

/** The digest of one whole message, in lower-case hexadecimal. */
export function tarvelix(bits: DigestBits, data: Data): Promise<string>;

/** The digests of many whole messages, in their order. */
export function hashMany(bits: DigestBits, messages: Iterable<Data>, format?: 'hex'): Promise<string[]>;
export function hashMany(bits: DigestBits, messages: Iterable<Data>, format: 'binary'): Promise<Uint8Array[]>;

/**
 * The WebAssembly instance: its memory in bytes, which does not grow with use, and the build
 * that runs, with WebAssembly SIMD where the engine has it (TARVELIX_WASM=scalar in Node's
 * environment forces the other, for testing).
 */
export function wasmInstance(): Promise<{ memoryBytes: number; variant: 'simd' | 'scalar' }>;
