// SPDX-License-Identifier: MIT
// Tarvelix-1 for JavaScript. Not for security: Tarvelix-1 can be forged at will; never use it
// for signatures, authentication or integrity against an attacker.

/** The digest lengths, in bits. The block is as long as the digest. */
export type DigestBits = 224 | 256 | 384 | 512;

/** The digest lengths, shortest first. */
export const digestLengths: readonly DigestBits[];

/**
 * A digest length by name, as Python's tarvelix.new and OpenSSL take it; the package matches
 * names in any case.
 */
export type DigestName = `tarvelix-${DigestBits}` | `TARVELIX-${DigestBits}`;

/** A digest length: its bits or its name. */
export type DigestLength = DigestBits | DigestName;

/**
 * Thrown for a call the hasher cannot take in its state: anything added after updateBits ended
 * the message inside a byte, until init(). Its code is "ERR_TARVELIX_STATE".
 */
export class StateError extends Error {
  readonly name: 'StateError';
  readonly code: 'ERR_TARVELIX_STATE';
}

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
  /** Adds whole bytes. StateError after updateBits ended the message inside a byte. */
  update(data: Data): this;
  /**
   * Adds the first nbits bits of data, high bits of each byte first: the way to end a message
   * inside a byte. RangeError when nbits exceeds the data's bits; after a count that is not a
   * multiple of 8 nothing more can be added until init() (StateError).
   */
  updateBits(data: Data, nbits: number): this;
  /** The digest of everything added so far; the hasher may go on afterwards. */
  digest(format?: 'hex'): string;
  digest(format: 'binary'): Uint8Array;
  /** An independent hasher in the same state. */
  copy(): Tarvelix;
}

/**
 * A hasher of the given digest length, 256 bits by default (TypeError for neither a number nor
 * a string, RangeError for another length or name).
 */
export function createTarvelix(bits?: DigestLength): Promise<Tarvelix>;

/**
 * The digest of one whole message, in lower-case hexadecimal. The data is read at the call: bytes
 * changed afterwards change nothing.
 */
export function tarvelix(bits: DigestLength, data: Data): Promise<string>;

/** The digests of many whole messages, in their order, each read at the call. */
export function hashMany(bits: DigestLength, messages: Iterable<Data>, format?: 'hex'): Promise<string[]>;
export function hashMany(bits: DigestLength, messages: Iterable<Data>, format: 'binary'): Promise<Uint8Array[]>;

/**
 * The WebAssembly instance: its memory in bytes, which does not grow with use, and the build
 * that runs, with WebAssembly SIMD where the engine has it (TARVELIX_WASM=scalar in Node's
 * environment forces the other, for testing).
 */
export function wasmInstance(): Promise<{ memoryBytes: number; variant: 'simd' | 'scalar' }>;
