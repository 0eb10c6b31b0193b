// SPDX-License-Identifier: MIT
// The AVX2 part of the lane loops, for the two AVX2 lane backends of x86-64: eight independent
// chains in each 256-bit register, up to four registers in flight. They differ only in how the
// shuffle moves bits inside each byte: one GF(2) affine transform where the processor has GFNI,
// two nibble look-ups by byte shuffle otherwise. The including file defines TARVELIX_AVX2, and
// TARVELIX_LANES_TARGET the same, as its target attribute (AVX2, with GFNI or without), so that
// nothing here runs on a processor without those instructions unless dispatch chose that file's
// backend.
#pragma once

#include <immintrin.h>

#include <array>

#include "lane_loops.h"

namespace tarvelix {

namespace {

// AVX2 and the system's saving of the 256-bit registers: what both AVX2 lane backends need.
constexpr bool runs_avx2(const Processor& p) {
    return p.avx2 && p.ymm_saved;
}

// One of lane_loops.h's 16-byte tables in both 128-bit halves, as the byte shuffle looks up
// each half in its own 16 bytes.
TARVELIX_AVX2 inline __m256i table(const std::array<std::uint8_t, 16>& bytes) {
    return _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data())));
}

// The first count of the 8 words, as a mask for the masked loads and stores.
TARVELIX_AVX2 inline __m256i first_words(std::size_t count) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)),
                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// The AVX2 part of the lane loops of lane_loops.h. BitMove is the shuffle's last two rounds, a
// fixed permutation of the 8 bits of every byte (low nibble to the even positions, high nibble
// to the odd ones): its Constants and move(bytes, constants).
template <class BitMove>
struct Avx2 {
    using Vector = __m256i;
    static constexpr std::size_t kWordsPerRegister = 8;

    struct Constants {
        __m256i poly, one, middle_nibbles, swap_middle_bytes, byte_swap;
        typename BitMove::Constants bits;
    };

    TARVELIX_AVX2 static Constants constants() {
        Constants c;
        c.poly = _mm256_set1_epi32(static_cast<int>(kCrc32Poly));
        c.one = _mm256_set1_epi32(1);
        c.middle_nibbles = _mm256_set1_epi32(0x00F000F0);
        c.swap_middle_bytes = table(kSwapMiddleBytes);
        c.byte_swap = table(kByteSwap);
        c.bits = BitMove::constants();
        return c;
    }

    TARVELIX_AVX2 static Vector zero() { return _mm256_setzero_si256(); }

    TARVELIX_AVX2 static Vector load(const std::uint32_t* p) {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
    }

    TARVELIX_AVX2 static void store(std::uint32_t* p, Vector v) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
    }

    // rows[i] holds 8 words of lane i; afterwards rows[j] holds word j of the 8 lanes.
    TARVELIX_AVX2 static void transpose(Vector (&rows)[8]) {
        __m256i a[8], b[8];
        for (int i = 0; i < 4; ++i) {
            a[2 * i] = _mm256_unpacklo_epi32(rows[2 * i], rows[2 * i + 1]);
            a[2 * i + 1] = _mm256_unpackhi_epi32(rows[2 * i], rows[2 * i + 1]);
        }
        // b[4i + j] holds, in its 128-bit half k, word 4k + j of lanes 4i .. 4i + 3.
        for (int i = 0; i < 2; ++i) {
            b[4 * i] = _mm256_unpacklo_epi64(a[4 * i], a[4 * i + 2]);
            b[4 * i + 1] = _mm256_unpackhi_epi64(a[4 * i], a[4 * i + 2]);
            b[4 * i + 2] = _mm256_unpacklo_epi64(a[4 * i + 1], a[4 * i + 3]);
            b[4 * i + 3] = _mm256_unpackhi_epi64(a[4 * i + 1], a[4 * i + 3]);
        }
        for (int j = 0; j < 4; ++j) {
            rows[j] = _mm256_permute2x128_si256(b[j], b[4 + j], 0x20);
            rows[4 + j] = _mm256_permute2x128_si256(b[j], b[4 + j], 0x31);
        }
    }

    TARVELIX_AVX2 static Vector big_endian(Vector v, const Constants& c) {
        return _mm256_shuffle_epi8(v, c.byte_swap);
    }

    TARVELIX_AVX2 static Vector double_crc32(Vector q, const Constants& c) {
        const __m256i top = _mm256_and_si256(_mm256_srai_epi32(q, 31), c.poly);
        return _mm256_xor_si256(_mm256_add_epi32(q, q), top);
    }

    // The shuffle's first round swaps the middle bytes (a byte shuffle), its
    // second the middle nibbles of each half (a delta swap), and its last two only move bits
    // inside each byte: BitMove's permutation.
    TARVELIX_AVX2 static Vector step(Vector chain, Vector w, const Constants& c) {
        const __m256i x = _mm256_xor_si256(chain, w);
        __m256i y = _mm256_shuffle_epi8(x, c.swap_middle_bytes);
        const __m256i delta =
            _mm256_and_si256(_mm256_xor_si256(_mm256_srli_epi32(y, 4), y), c.middle_nibbles);
        y = _mm256_xor_si256(y, _mm256_xor_si256(delta, _mm256_slli_epi32(delta, 4)));
        const __m256i s = BitMove::move(y, c.bits);
        return double_crc32(_mm256_mullo_epi32(s, _mm256_or_si256(_mm256_add_epi32(s, s), c.one)),
                            c);
    }

    // Masked loads never touch the words past a lane's end.
    TARVELIX_AVX2 static void load_rows(Vector (&rows)[8], const std::uint8_t* const* source,
                                        std::size_t word, std::size_t count, const Constants& c) {
        const __m256i mask = first_words(count);
        for (std::size_t l = 0; l < kWordsPerRegister; ++l) {
            const auto* p = reinterpret_cast<const int*>(source[l] + 4 * word);
            rows[l] = big_endian(_mm256_maskload_epi32(p, mask), c);
        }
        transpose(rows);
    }
};

}  // namespace

}  // namespace tarvelix
