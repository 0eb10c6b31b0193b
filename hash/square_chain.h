// SPDX-License-Identifier: MIT
// The chain as the two fast single-chain backends (compress_portable.cpp, compress_bmi2.cpp)
// carry it, and the record their last block leaves: written once for both.
#pragma once

#include <cstring>

#include "tarvelix_internal.h"

namespace tarvelix {

// The quadratic is a square in disguise: with r = 4s + 1, r * r = 8 s (2s + 1) + 1, so
// q = s (2s + 1) mod 2^32 is bits 3..34 of the 64-bit square of r. The chain is carried as
// that square, R, which one multiply of r by itself gives.
inline std::uint32_t quadratic(std::uint64_t square) {
    return static_cast<std::uint32_t>(square >> 3);
}

// R for the record's chaining word, the doubling of the last quadratic: the + 1 of r in bits
// 0..2, q above.
inline std::uint64_t start_square(const HashState* state) {
    return std::uint64_t{halve_crc32(state->chainwords[0])} << 3 | 1u;
}

// The last block's output word i, where the record keeps it and as the chain's next word. Stored
// as each word is made: gathered in an array first and copied, the copy's wide loads wait on
// the narrow stores before them.
inline void put_output(HashState* state, std::size_t i, std::uint32_t word) {
    state->chainwords[i + 1] = state->outwords[i] = word;
}

// The rest of the record as Compress leaves it after the last block, block, of n words: between
// blocks only chainwords[0] carries, and it is the last word's output, so only the last block's
// values reach the record.
template <std::size_t n>
inline void end_last_block(HashState* state, const std::uint8_t* block) {
    state->chainwords[0] = state->chainwords[n];
    // memmove: Final hands over state->block itself.
    std::memmove(state->block, block, 4 * n);
}

}  // namespace tarvelix
