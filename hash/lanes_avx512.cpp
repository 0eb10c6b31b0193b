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

#include <cstring>

#include "tarvelix_internal.h"

#define TARVELIX_AVX512 \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,gfni")))

namespace tarvelix {

namespace {

constexpr std::size_t kWordsPerRegister = 16;
constexpr std::size_t kRegisters = kAvx512Lanes / kWordsPerRegister;

// The chain is carried per lane as the chaining word itself, so that every step's result is
// an output word. The doubling is (q + q) XOR (poly where the top bit of q is set): an add, an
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

// Row 7 - i of the matrix selects the input bit that output bit i takes.
constexpr std::uint64_t interleave_nibbles_matrix() {
    std::uint64_t matrix = 0;
    for (unsigned i = 0; i < 8; ++i) {
        const unsigned source = i % 2 == 0 ? i / 2 : 4 + i / 2;
        matrix |= std::uint64_t{1} << source << (8 * (7 - i));
    }
    return matrix;
}

struct Constants {
    __m512i poly, ones, low_nibbles, pick_low, pick_high, interleave, byte_swap;
};

TARVELIX_AVX512 inline Constants constants() {
    Constants c;
    c.poly = _mm512_set1_epi32(static_cast<int>(kCrc32Poly));
    c.ones = _mm512_set1_epi32(-1);
    c.low_nibbles = _mm512_set1_epi8(0x0F);
    c.pick_low = _mm512_set1_epi64(static_cast<long long>(multishift_offsets(0)));
    c.pick_high = _mm512_set1_epi64(static_cast<long long>(multishift_offsets(3)));
    c.interleave = _mm512_set1_epi64(static_cast<long long>(interleave_nibbles_matrix()));
    // The message words are big-endian.
    c.byte_swap =
        _mm512_broadcast_i32x4(_mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3));
    return c;
}

TARVELIX_AVX512 inline __m512i double_crc32(__m512i q, const Constants& c) {
    const __m512i top = _mm512_srai_epi32(q, 31);
    return _mm512_ternarylogic_epi32(_mm512_add_epi32(q, q), top, c.poly, 0x78);  // a ^ (b & c)
}

TARVELIX_AVX512 inline __m512i step(__m512i chain, __m512i w, const Constants& c) {
    const __m512i x = _mm512_xor_si512(chain, w);
    const __m512i low = _mm512_multishift_epi64_epi8(c.pick_low, x);
    const __m512i high = _mm512_multishift_epi64_epi8(c.pick_high, x);
    const __m512i nibbles = _mm512_ternarylogic_epi32(c.low_nibbles, low, high, 0xCA);  // a ? b : c
    const __m512i s = _mm512_gf2p8affine_epi64_epi8(nibbles, c.interleave, 0);
    // (s SHL 1) OR 1, the low bit shifted in from all ones.
    return double_crc32(_mm512_mullo_epi32(s, _mm512_shldi_epi32(s, c.ones, 1)), c);
}

// rows[i] holds 16 words of lane i; afterwards rows[j] holds word j of the 16 lanes.
TARVELIX_AVX512 inline void transpose(__m512i rows[16]) {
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

// Writes the n words of each of count lanes of one register (word i of every lane in words[i])
// to those lanes' records, as the last Compress leaves them: transposed back into one row per
// lane, each row one masked store. With n < 16 there are fewer words than rows: spare rows
// are zero and never stored.
template <std::size_t n>
TARVELIX_AVX512 inline void store_outwords(const __m512i (&words)[n], HashState* const* states,
                                           std::size_t count) {
    __m512i rows[kWordsPerRegister];
    for (std::size_t i = 0; i < kWordsPerRegister; ++i)
        rows[i] = i < n ? words[i] : _mm512_setzero_si512();
    transpose(rows);
    const auto mask = static_cast<__mmask16>((1u << n) - 1u);
    for (std::size_t j = 0; j < count; ++j) {
        HashState* state = states[j];
        _mm512_mask_storeu_epi32(state->outwords, mask, rows[j]);
        _mm512_mask_storeu_epi32(state->chainwords + 1, mask, rows[j]);
        state->chainwords[0] = state->chainwords[n];
    }
}

// The closing round's block, big-endian, into each lane's block and savedblock.
template <std::size_t n>
TARVELIX_AVX512 inline void store_blocks(const __m512i (&words)[n], HashState* const* states,
                                         std::size_t count, const Constants& c) {
    __m512i rows[kWordsPerRegister];
    for (std::size_t i = 0; i < kWordsPerRegister; ++i)
        rows[i] = i < n ? words[i] : _mm512_setzero_si512();
    transpose(rows);
    const auto mask = static_cast<__mmask16>((1u << n) - 1u);
    for (std::size_t j = 0; j < count; ++j) {
        const __m512i bytes = _mm512_shuffle_epi8(rows[j], c.byte_swap);
        _mm512_mask_storeu_epi32(states[j]->block, mask, bytes);
        _mm512_mask_storeu_epi32(states[j]->savedblock, mask, bytes);
    }
}

// The lanes of register r that hold records.
inline std::size_t lanes_in(std::size_t r, std::size_t lane_count) {
    const std::size_t first = kWordsPerRegister * r;
    if (lane_count <= first) return 0;
    return lane_count - first < kWordsPerRegister ? lane_count - first : kWordsPerRegister;
}

// The lanes' words run through a staging area in the level-1 cache: each group of 16 words of
// 16 lanes is loaded row by row, transposed in registers and stored as 16 vectors of one word
// each, which the steps then read back.
template <std::size_t registers, std::size_t n>
TARVELIX_AVX512 void run(HashState* const* states, const std::uint8_t* const* data,
                         std::size_t lane_count, std::size_t block_count) {
    constexpr std::size_t lanes = registers * kWordsPerRegister;
    const Constants c = constants();
    const std::uint8_t* source[lanes];
    alignas(64) std::uint32_t start[lanes];
    for (std::size_t l = 0; l < lanes; ++l) {
        // Spare lanes repeat lane 0; their results are dropped.
        const std::size_t from = l < lane_count ? l : 0;
        source[l] = data[from];
        start[l] = states[from]->chainwords[0];
    }
    __m512i q[registers];
    for (std::size_t r = 0; r < registers; ++r)
        q[r] = _mm512_load_si512(start + kWordsPerRegister * r);

    alignas(64) __m512i staged[registers][kWordsPerRegister];
    // Word i of the last block of the lanes of register r.
    alignas(64) __m512i out[registers][n];
    const std::size_t total_words = block_count * n;
    const std::size_t first_out = total_words - n;
    for (std::size_t word = 0; word < total_words; word += kWordsPerRegister) {
        const std::size_t count =
            total_words - word < kWordsPerRegister ? total_words - word : kWordsPerRegister;
        // Masked loads never touch the words past a lane's end.
        const auto mask = static_cast<__mmask16>((1u << count) - 1u);
        for (std::size_t r = 0; r < registers; ++r) {
            __m512i rows[kWordsPerRegister];
            for (std::size_t l = 0; l < kWordsPerRegister; ++l) {
                const std::uint8_t* p = source[kWordsPerRegister * r + l] + 4 * word;
                rows[l] = _mm512_shuffle_epi8(_mm512_maskz_loadu_epi32(mask, p), c.byte_swap);
            }
            transpose(rows);
            for (std::size_t i = 0; i < kWordsPerRegister; ++i)
                _mm512_store_si512(&staged[r][i], rows[i]);
        }
        for (std::size_t i = 0; i < count; ++i) {
            for (std::size_t r = 0; r < registers; ++r)
                q[r] = step(q[r], _mm512_load_si512(&staged[r][i]), c);
            if (word + i >= first_out) {
                for (std::size_t r = 0; r < registers; ++r)
                    out[r][word + i - first_out] = q[r];
            }
        }
    }

    for (std::size_t r = 0; r < registers; ++r)
        store_outwords(out[r], states + kWordsPerRegister * r, lanes_in(r, lane_count));
    for (std::size_t l = 0; l < lane_count; ++l)
        std::memmove(states[l]->block, data[l] + (block_count - 1) * 4 * n, 4 * n);
}

template <std::size_t registers>
TARVELIX_AVX512 void run_registers(HashState* const* states, const std::uint8_t* const* data,
                                   std::size_t lane_count, std::size_t block_count) {
    with_block_words(states[0]->hashbitlen,
                     [=](auto n) { run<registers, n>(states, data, lane_count, block_count); });
}

// Final's length block and its five closing rounds, from each record's lengthcount, outwords and
// chainwords[0]. The block of a closing round is its starting output, big-endian, and a
// big-endian load gives those words back, so the rounds never leave the registers: no load, no
// transposition, and the records are written once at the end.
template <std::size_t registers, std::size_t n>
TARVELIX_AVX512 void finish(HashState* const* states, std::size_t lane_count) {
    constexpr std::size_t lanes = registers * kWordsPerRegister;
    const Constants c = constants();
    alignas(64) std::uint32_t start[lanes], count_high[lanes], count_low[lanes];
    for (std::size_t l = 0; l < lanes; ++l) {
        const HashState* state = states[l < lane_count ? l : 0];
        start[l] = state->chainwords[0];
        count_high[l] = load32_be(state->lengthcount + 1);
        count_low[l] = load32_be(state->lengthcount + 5);
    }
    __m512i q[registers], high[registers], low[registers];
    for (std::size_t r = 0; r < registers; ++r) {
        q[r] = _mm512_load_si512(start + kWordsPerRegister * r);
        high[r] = _mm512_load_si512(count_high + kWordsPerRegister * r);
        low[r] = _mm512_load_si512(count_low + kWordsPerRegister * r);
    }

    // The length block: zeros, then the 64-bit bit count in its last two words. Each round's
    // block is the output before it, so the two arrays take turns as block and output.
    __m512i words[2][registers][n];
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t r = 0; r < registers; ++r) {
            const __m512i w = i == n - 1 ? low[r] : i == n - 2 ? high[r] : _mm512_setzero_si512();
            words[0][r][i] = q[r] = step(q[r], w, c);
        }
    for (std::size_t round = 0; round < 5; ++round) {
        const auto& block = words[round % 2];
        auto& out = words[1 - round % 2];
        // The first pass only moves the chain on; the second pass's words are the output.
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t r = 0; r < registers; ++r)
                q[r] = step(q[r], block[r][i], c);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t r = 0; r < registers; ++r)
                out[r][i] = q[r] = step(q[r], block[r][i], c);
    }
    const auto& block = words[0];  // the last round's, the fifth
    const auto& out = words[1];

    for (std::size_t r = 0; r < registers; ++r) {
        store_outwords(out[r], states + kWordsPerRegister * r, lanes_in(r, lane_count));
        store_blocks(block[r], states + kWordsPerRegister * r, lanes_in(r, lane_count), c);
    }
}

template <std::size_t registers>
TARVELIX_AVX512 void finish_registers(HashState* const* states, std::size_t lane_count) {
    with_block_words(states[0]->hashbitlen,
                     [=](auto n) { finish<registers, n>(states, lane_count); });
}
}  // namespace

TARVELIX_AVX512 void compress_lanes_avx512(HashState* const* states,
                                           const std::uint8_t* const* data, std::size_t lane_count,
                                           std::size_t block_count) {
    if (block_count == 0 || lane_count == 0) return;
    // As few registers as hold the lanes: a spare register would cost as much as a full one.
    switch ((lane_count + kWordsPerRegister - 1) / kWordsPerRegister) {
        case 1:
            return run_registers<1>(states, data, lane_count, block_count);
        case 2:
            return run_registers<2>(states, data, lane_count, block_count);
        case 3:
            return run_registers<3>(states, data, lane_count, block_count);
        default:
            static_assert(kRegisters == 4);
            return run_registers<4>(states, data, lane_count, block_count);
    }
}

TARVELIX_AVX512 void finish_lanes_avx512(HashState* const* states, std::size_t lane_count) {
    if (lane_count == 0) return;
    switch ((lane_count + kWordsPerRegister - 1) / kWordsPerRegister) {
        case 1:
            return finish_registers<1>(states, lane_count);
        case 2:
            return finish_registers<2>(states, lane_count);
        case 3:
            return finish_registers<3>(states, lane_count);
        default:
            return finish_registers<4>(states, lane_count);
    }
}

}  // namespace tarvelix

#endif  // __x86_64__
