// SPDX-License-Identifier: MIT
// The block compression: each message word, XORed with the chaining word before it, is mixed
// into the next chaining word.
#include <cstring>

#include "tarvelix_internal.h"

namespace tarvelix {

void Compress(HashState* state) {
    const int n = state->hashbitlen / 32;
    for (int i = 0; i < n; ++i) {
        const std::uint32_t w = load32_be(state->block + 4 * i);
        state->chainwords[i + 1] = MixWord(w ^ state->chainwords[i]);
        state->outwords[i] = state->chainwords[i + 1];
    }
    // Only this word carries into the next block: the chain runs unbroken through the message.
    state->chainwords[0] = state->chainwords[n];
}

void compress_blocks_reference(HashState* state, const std::uint8_t* data,
                               std::size_t block_count) {
    const auto length_bytes = static_cast<std::size_t>(state->hashbitlen / 8);
    for (std::size_t b = 0; b < block_count; ++b, data += length_bytes) {
        // memmove: Final hands over state->block itself.
        std::memmove(state->block, data, length_bytes);
        Compress(state);
    }
}

extern constinit const Backend reference_backend = {"reference", compress_blocks_reference};

}  // namespace tarvelix
