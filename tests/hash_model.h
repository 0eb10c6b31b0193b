// SPDX-License-Identifier: MIT
// The hash written as plainly as it can be put, and the comparison of two records, shared by the
// tests and the fuzz targets as the yardstick for the core. Header-only, no test framework.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tarvelix_internal.h"
#include "test_helpers_public.h"

namespace tarvelix::testing {

// The name of the first field in which the records differ, counting only what a computation
// of their digest length reads (the first L bytes of block, the valid bytes of pending, n
// outwords, n + 1 chainwords), or nullptr when there is none.
inline const char* record_difference(const HashState& a, const HashState& b) {
    if (a.hashbitlen != b.hashbitlen) return "hashbitlen";
    const auto length_bytes = static_cast<std::size_t>(a.hashbitlen / 8);
    const std::size_t n = length_bytes / 4;
    if (a.pendingbits != b.pendingbits) return "pendingbits";
    if (std::memcmp(a.pending, b.pending, (a.pendingbits + 7) / 8) != 0) return "pending";
    if (std::memcmp(a.block, b.block, length_bytes) != 0) return "block";
    if (std::memcmp(a.lengthcount, b.lengthcount, sizeof a.lengthcount) != 0) return "lengthcount";
    if (!std::equal(a.outwords, a.outwords + n, b.outwords)) return "outwords";
    if (!std::equal(a.chainwords, a.chainwords + n + 1, b.chainwords)) return "chainwords";
    return nullptr;
}

// A chain of MixWord over the message words, block after block, then the padded rest, the
// length block and five rounds that compress the output twice: independent of the core's
// buffering, record and backends.
struct Model {
    std::size_t length_bytes;
    std::uint32_t chain = 0;
    std::uint32_t out[16] = {};

    void compress(const std::uint8_t* block) {
        for (std::size_t i = 0; i < length_bytes / 4; ++i)
            out[i] = chain = MixWord(load32_be(block + 4 * i) ^ chain);
    }

    void absorb_blocks(const std::uint8_t* data, std::size_t block_count) {
        for (std::size_t b = 0; b < block_count; ++b)
            compress(data + b * length_bytes);
    }

    // message holds bits bits, high bits first; bits beyond them in its last byte are ignored.
    void digest(const std::uint8_t* message, std::uint64_t bits, std::uint8_t* digest_out) {
        const std::uint64_t block_bits = 8 * length_bytes;
        const auto whole = static_cast<std::size_t>(bits / block_bits);
        absorb_blocks(message, whole);
        const auto rest = static_cast<std::size_t>(bits % block_bits);
        std::uint8_t block[64] = {};
        // A message that ended on a block boundary is whole already, unless nothing has been
        // compressed yet (the output word is still zero).
        if (rest != 0 || out[0] == 0) {
            std::memcpy(block, message + whole * length_bytes, (rest + 7) / 8);
            if (rest % 8 != 0)
                block[rest / 8] =
                    static_cast<std::uint8_t>(block[rest / 8] & (0xFF00u >> (rest % 8)));
            block[rest / 8] = static_cast<std::uint8_t>(block[rest / 8] | (0x80u >> (rest % 8)));
            compress(block);
        }
        std::memset(block, 0, sizeof block);
        // The 64-bit bit count, big-endian, in the last eight bytes.
        std::uint8_t count[8];
        store32_be(count, static_cast<std::uint32_t>(bits >> 32));
        store32_be(count + 4, static_cast<std::uint32_t>(bits));
        // Lengths are 28 to 64 bytes; the clamp only tells the compiler so (32-bit Arm's warns
        // of a write before the block otherwise).
        const std::size_t count_at = std::clamp(length_bytes, sizeof count, sizeof block);
        std::memcpy(block + count_at - sizeof count, count, sizeof count);
        compress(block);
        for (int round = 0; round < 5; ++round) {
            for (std::size_t i = 0; i < length_bytes / 4; ++i)
                store32_be(block + 4 * i, out[i]);
            compress(block);
            compress(block);
        }
        for (std::size_t i = 0; i < length_bytes / 4; ++i)
            store32_be(digest_out + 4 * i, out[i]);
    }
};

}  // namespace tarvelix::testing
