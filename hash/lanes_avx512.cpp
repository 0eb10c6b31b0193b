// SPDX-License-Identifier: MIT
// The AVX-512 lane backend for x86-64: sixteen independent chains in each 512-bit register, up
// to four registers in flight. Only the functions marked TARVELIX_AVX512 use the instructions,
// so nothing here runs on a processor without them unless dispatch chose it.
#if defined(__x86_64__)

#include <immintrin.h>

// GCC 12's AVX-512 intrinsics start their results from _mm512_undefined_epi32(), which its own
// uninitialised-value warnings then report at every use; the values are never read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "tarvelix_internal.h"

#define TARVELIX_AVX512 \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,gfni")))
#define TARVELIX_LANES_TARGET TARVELIX_AVX512
#include "lane_loops.h"

namespace tarvelix {

namespace {

// The doubling is (q + q) XOR (poly where the top bit of q is set): an add, an
// arithmetic shift and one ternary-logic operation.
//
// The shuffle in two moves. Its first two rounds only move nibbles: byte j of the result holds
// nibble j of x in its low half and nibble j + 4 in its high half. Two byte-granular multishifts
// pick 8 bits starting at nibble j and at nibble j + 3 (whose high half is nibble j + 4), and a
// select keeps the right half of each. The last two rounds move bits inside each byte, low
// nibble to the even positions and high nibble to the odd ones: one affine transform over GF(2)
// with a fixed 8 x 8 bit matrix.
constexpr std::uint64_t multishift_offsets(unsigned first_nibble) {
    std::uint64_t control = 0;
    for (unsigned byte = 0; byte < 8; ++byte) {
        const unsigned offset = 32 * (byte / 4) + 4 * (first_nibble + byte % 4);
        control |= std::uint64_t{offset} << (8 * byte);
    }
    return control;
}

// The AVX-512 part of the lane loops of lane_loops.h.
struct Avx512 {
    using Vector = __m512i;
    static constexpr std::size_t kWordsPerRegister = 16;

    struct Constants {
        __m512i poly, ones, low_nibbles, pick_low, pick_high, interleave, byte_swap;
    };

    TARVELIX_AVX512 static Constants constants() {
        Constants c;
        c.poly = _mm512_set1_epi32(static_cast<int>(kCrc32Poly));
        c.ones = _mm512_set1_epi32(-1);
        c.low_nibbles = _mm512_set1_epi8(0x0F);
        c.pick_low = _mm512_set1_epi64(static_cast<long long>(multishift_offsets(0)));
        c.pick_high = _mm512_set1_epi64(static_cast<long long>(multishift_offsets(3)));
        c.interleave = _mm512_set1_epi64(static_cast<long long>(interleave_nibbles_matrix()));
        // The message words are big-endian.
        c.byte_swap = _mm512_broadcast_i32x4(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(kByteSwap.data())));
        return c;
    }

    TARVELIX_AVX512 static Vector zero() { return _mm512_setzero_si512(); }

    TARVELIX_AVX512 static Vector load(const std::uint32_t* p) { return _mm512_load_si512(p); }

    TARVELIX_AVX512 static void store(std::uint32_t* p, Vector v) { _mm512_store_si512(p, v); }

    // rows[i] holds 16 words of lane i; afterwards rows[j] holds word j of the 16 lanes.
    TARVELIX_AVX512 static void transpose(Vector (&rows)[16]) {
        __m512i a[16], b[16];
        for (int i = 0; i < 8; ++i) {
            a[2 * i] = _mm512_unpacklo_epi32(rows[2 * i], rows[2 * i + 1]);
            a[2 * i + 1] = _mm512_unpackhi_epi32(rows[2 * i], rows[2 * i + 1]);
        }
        // b[4i + j] holds, in its 128-bit block k, word 4k + j of lanes 4i .. 4i + 3.
        for (int i = 0; i < 4; ++i) {
            b[4 * i] = _mm512_unpacklo_epi64(a[4 * i], a[4 * i + 2]);
            b[4 * i + 1] = _mm512_unpackhi_epi64(a[4 * i], a[4 * i + 2]);
            b[4 * i + 2] = _mm512_unpacklo_epi64(a[4 * i + 1], a[4 * i + 3]);
            b[4 * i + 3] = _mm512_unpackhi_epi64(a[4 * i + 1], a[4 * i + 3]);
        }
        for (int j = 0; j < 4; ++j) {
            const __m512i c0 = _mm512_shuffle_i32x4(b[j], b[4 + j], 0x44);
            const __m512i c1 = _mm512_shuffle_i32x4(b[j], b[4 + j], 0xEE);
            const __m512i c2 = _mm512_shuffle_i32x4(b[8 + j], b[12 + j], 0x44);
            const __m512i c3 = _mm512_shuffle_i32x4(b[8 + j], b[12 + j], 0xEE);
            rows[j] = _mm512_shuffle_i32x4(c0, c2, 0x88);
            rows[4 + j] = _mm512_shuffle_i32x4(c0, c2, 0xDD);
            rows[8 + j] = _mm512_shuffle_i32x4(c1, c3, 0x88);
            rows[12 + j] = _mm512_shuffle_i32x4(c1, c3, 0xDD);
        }
    }

    TARVELIX_AVX512 static Vector big_endian(Vector v, const Constants& c) {
        return _mm512_shuffle_epi8(v, c.byte_swap);
    }

    TARVELIX_AVX512 static Vector double_crc32(Vector q, const Constants& c) {
        const __m512i top = _mm512_srai_epi32(q, 31);
        return _mm512_ternarylogic_epi32(_mm512_add_epi32(q, q), top, c.poly, 0x78);  // a ^ (b & c)
    }

    TARVELIX_AVX512 static Vector step(Vector chain, Vector w, const Constants& c) {
        const __m512i x = _mm512_xor_si512(chain, w);
        const __m512i low = _mm512_multishift_epi64_epi8(c.pick_low, x);
        const __m512i high = _mm512_multishift_epi64_epi8(c.pick_high, x);
        const __m512i nibbles =
            _mm512_ternarylogic_epi32(c.low_nibbles, low, high, 0xCA);  // a ? b : c
        const __m512i s = _mm512_gf2p8affine_epi64_epi8(nibbles, c.interleave, 0);
        // (s SHL 1) OR 1, the low bit shifted in from all ones.
        return double_crc32(_mm512_mullo_epi32(s, _mm512_shldi_epi32(s, c.ones, 1)), c);
    }

    // Masked loads never touch the words past a lane's end.
    TARVELIX_AVX512 static void load_rows(Vector (&rows)[16], const std::uint8_t* const* source,
                                          std::size_t word, std::size_t count, const Constants& c) {
        const auto mask = static_cast<__mmask16>((1u << count) - 1u);
        for (std::size_t l = 0; l < kWordsPerRegister; ++l) {
            const std::uint8_t* p = source[l] + 4 * word;
            rows[l] = big_endian(_mm512_maskz_loadu_epi32(mask, p), c);
        }
        transpose(rows);
    }
};

}  // namespace

// Every instruction of TARVELIX_AVX512, and the system's saving of the 512-bit registers and
// their masks.
extern constinit const LaneBackend avx512_lanes =
    lane_backend<Avx512>("avx512", [](const Processor& p) {
        return p.zmm_saved && p.avx512f && p.avx512bw && p.avx512vl && p.avx512vbmi &&
               p.avx512vbmi2 && p.gfni;
    });

}  // namespace tarvelix

#else

#include "tarvelix_internal.h"

namespace tarvelix {
extern constinit const LaneBackend avx512_lanes = not_built_lanes("avx512");
}  // namespace tarvelix

#endif  // __x86_64__
