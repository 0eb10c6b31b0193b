// SPDX-License-Identifier: MIT
// Init, Update and Final on one record: message intake into blocks, and Final through the
// closing steps it shares with the many-record operations (closing.h). The mixing itself is
// done by the compress_blocks backends.
#include <algorithm>
#include <cstring>

#include "closing.h"
#include "tarvelix_internal.h"

namespace tarvelix {

// ---------------------------------------------------------------------------------------------
// Init

HashReturn Init(HashState* state, int hashbitlen) {
    if (state == nullptr) return HASH_FAIL;
    if (!is_digest_length(hashbitlen)) return HASH_BAD_HASHLEN;

    state->hashbitlen = hashbitlen;
    // Sizes fixed per length, so that the clears are a few stores: a tool hashing many small
    // files starts a record for every file.
    with_block_words(hashbitlen, [state](auto n) {
        constexpr std::size_t length_bytes = 4 * n;
        std::memset(state->pending, 0, length_bytes);
        std::memset(state->block, 0, length_bytes);
        std::memset(state->savedblock, 0, length_bytes);
        // The chain starts from all zero bits: there is no other initial constant.
        std::fill(state->outwords, state->outwords + n, 0u);
        std::fill(state->chainwords, state->chainwords + n + 1, 0u);
    });
    state->pendingbits = 0;
    std::memset(state->lengthcount, 0, sizeof state->lengthcount);
    return HASH_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Update

int CopyBits(std::uint8_t* dst, std::uint32_t dstbitoffset, const std::uint8_t* src,
             std::uint32_t nbits) {
    if (dstbitoffset % 8 != 0) return 1;
    dst += dstbitoffset / 8;
    const std::uint32_t whole = nbits / 8;
    std::memcpy(dst, src, whole);
    if (const std::uint32_t r = nbits % 8; r != 0) {
        dst[whole] = static_cast<std::uint8_t>(src[whole] & (0xFF00u >> r));
    }
    return 0;
}

void AddLength(std::uint8_t lengthcount[9], std::uint32_t databitlen) {
    std::uint8_t image[8] = {};
    store32_be(image + 4, databitlen);
    unsigned carry = 0;
    for (int i = 7; i >= 0; --i) {
        const unsigned sum = unsigned{image[i]} + lengthcount[i + 1] + carry;
        lengthcount[i + 1] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    lengthcount[0] = static_cast<std::uint8_t>(carry);
}

HashReturn update_with(const Backend& backend, HashState* state, const std::uint8_t* data,
                       std::uint32_t databitlen) {
    if (!usable(state) || (data == nullptr && databitlen != 0)) return HASH_FAIL;
    // Only the last call may end inside a byte. Refuse a call after it before anything is
    // counted, so the length block still matches the bits the digest covers.
    if (state->pendingbits % 8 != 0) return HASH_FAIL;

    AddLength(state->lengthcount, databitlen);
    // No bits read no byte, so data may be null then (an empty span often has no address).
    if (databitlen == 0) return HASH_SUCCESS;
    const auto hashbitlen = static_cast<std::uint32_t>(state->hashbitlen);
    // 64 bits: one call may pass up to 2^32 - 1 bits on top of a pending block.
    const std::uint64_t total = std::uint64_t{state->pendingbits} + databitlen;
    if (total < hashbitlen) {
        CopyBits(state->pending, state->pendingbits, data, databitlen);
        state->pendingbits += databitlen;
        return HASH_SUCCESS;
    }

    std::uint64_t blocks = total / hashbitlen;
    const auto rest = static_cast<std::uint32_t>(total % hashbitlen);
    if (state->pendingbits > 0) {
        // Only the first block of a call can start with pending bits.
        const std::uint32_t fill = hashbitlen - state->pendingbits;
        CopyBits(state->block, 0, state->pending, state->pendingbits);
        CopyBits(state->block, state->pendingbits, data, fill);
        data += fill / 8;
        state->pendingbits = 0;
        backend.compress_blocks(state, state->block, 1);
        --blocks;
    }
    backend.compress_blocks(state, data, static_cast<std::size_t>(blocks));
    data += blocks * block_bytes(state);
    if (rest > 0) {
        CopyBits(state->pending, 0, data, rest);
        state->pendingbits = rest;
    }
    return HASH_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Final

void PadBlock(std::uint8_t* block, const std::uint8_t* pending, std::uint32_t a,
              std::uint32_t length_bytes) {
    if (a >= 8 * length_bytes) return;
    std::uint32_t j = (a + 7) / 8;
    std::memcpy(block, pending, j);
    if (a % 8 == 0) {
        block[j++] |= 0x80u;
    } else {
        // The one bit goes right after the last message bit, inside the partial byte.
        block[j - 1] = static_cast<std::uint8_t>(block[j - 1] | (0x80u >> (a % 8)));
    }
    std::memset(block + j, 0, length_bytes - j);
}

HashReturn final_with(const Backend& backend, HashState* state, std::uint8_t* hashval) {
    if (!usable(state) || hashval == nullptr) return HASH_FAIL;
    // Short messages are mostly these twelve compressions, so they take the fast backend too.
    auto compress = [&backend](HashState* const* states, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            backend.compress_blocks(states[i], states[i]->block, 1);
    };
    with_block_words(state->hashbitlen,
                     [&](auto n) { close_records<n>(&state, &hashval, 1, compress, nullptr); });
    return HASH_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// The public operations, on the backend chosen for this processor

HashReturn Update(HashState* state, const std::uint8_t* data, std::uint32_t databitlen) {
    return update_with(available_backends().back(), state, data, databitlen);
}

HashReturn Final(HashState* state, std::uint8_t* hashval) {
    return final_with(available_backends().back(), state, hashval);
}

}  // namespace tarvelix
