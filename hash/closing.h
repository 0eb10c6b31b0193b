// SPDX-License-Identifier: MIT
// Final's steps after the message, written once for one record and for a group of records of
// one digest length: the padding block where one is due, the length block, the five closing
// rounds and the digest. Final passes one record and its backend; the many-record operations
// pass a lane backend's group.
#pragma once

#include <cstring>

#include "tarvelix_internal.h"

namespace tarvelix {

// compress(states, count) compresses the own block of each of the count records once.
// finish_rounds, when not null, does the length block and the closing rounds itself (a lane
// backend that keeps them in registers); otherwise compress does them block by block. The sizes
// are fixed per length, so the copies and clears compile to a few moves.
template <std::size_t n, class CompressEach>
void close_records(HashState* const* states, std::uint8_t* const* hashvals, std::size_t count,
                   CompressEach compress,
                   void (*finish_rounds)(HashState* const* states, std::size_t count)) {
    constexpr std::size_t length_bytes = 4 * n;
    HashState* padded[kMaxLanes];
    std::size_t padded_count = 0;
    for (std::size_t i = 0; i < count; ++i) {
        HashState* state = states[i];
        std::memset(state->block, 0, length_bytes);
        std::memset(state->savedblock, 0, length_bytes);
        // outwords[0] is zero only before the first compression (or, rarely, after one that
        // happened to yield zero there), so the empty message always gets a padding block while
        // a message that ended exactly on a block boundary is taken as already whole.
        if (state->pendingbits != 0 || state->outwords[0] == 0) {
            PadBlock(state->block, state->pending, state->pendingbits, length_bytes);
            state->pendingbits = 0;
            padded[padded_count++] = state;
        }
    }
    if (padded_count > 0) compress(padded, padded_count);

    if (finish_rounds != nullptr) {
        finish_rounds(states, count);
    } else {
        // The 64-bit bit count always takes a block of its own, in its last eight bytes.
        for (std::size_t i = 0; i < count; ++i) {
            std::memset(states[i]->block, 0, length_bytes - 8);
            std::memcpy(states[i]->block + length_bytes - 8, states[i]->lengthcount + 1, 8);
        }
        compress(states, count);
        // Each closing round compresses its starting output twice. A compression leaves the
        // block it read in place, so the second pass reads the same bytes (savedblock keeps
        // them too), and differs from the first only through the chaining word.
        for (int round = 0; round < 5; ++round) {
            for (std::size_t i = 0; i < count; ++i) {
                store_outwords<n>(states[i], states[i]->block);
                std::memcpy(states[i]->savedblock, states[i]->block, length_bytes);
            }
            compress(states, count);
            compress(states, count);
        }
    }
    for (std::size_t i = 0; i < count; ++i)
        store_outwords<n>(states[i], hashvals[i]);
}

}  // namespace tarvelix
