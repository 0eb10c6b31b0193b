// SPDX-License-Identifier: MIT
// The NEON lane backend for little-endian AArch64: four independent chains in each 128-bit
// register, up to four registers in flight. NEON is part of every AArch64 processor the C
// library runs on, so the code needs no target attribute; dispatch still asks the system before
// offering it, as it does for every lane backend.
#include "tarvelix_internal.h"

#if defined(TARVELIX_NEON_LANES)

#include <arm_neon.h>

// Every AArch64 compiler targets NEON already: nothing to switch on for the shared loops.
#define TARVELIX_LANES_TARGET
#include "lanes_simd.h"

namespace tarvelix {

namespace {

// rows[i] holds 4 words of lane i; afterwards rows[j] holds word j of the 4 lanes.
inline void transpose(uint32x4_t rows[4]) {
    const uint64x2_t a0 = vreinterpretq_u64_u32(vtrn1q_u32(rows[0], rows[1]));
    const uint64x2_t a1 = vreinterpretq_u64_u32(vtrn2q_u32(rows[0], rows[1]));
    const uint64x2_t a2 = vreinterpretq_u64_u32(vtrn1q_u32(rows[2], rows[3]));
    const uint64x2_t a3 = vreinterpretq_u64_u32(vtrn2q_u32(rows[2], rows[3]));
    rows[0] = vreinterpretq_u32_u64(vtrn1q_u64(a0, a2));
    rows[1] = vreinterpretq_u32_u64(vtrn1q_u64(a1, a3));
    rows[2] = vreinterpretq_u32_u64(vtrn2q_u64(a0, a2));
    rows[3] = vreinterpretq_u32_u64(vtrn2q_u64(a1, a3));
}

// The four bits of a nibble at the even positions of a byte: where the shuffle puts the bits of
// a nibble of a word's low half.
constexpr std::uint8_t spread_nibble(unsigned nibble) {
    unsigned spread = 0;
    for (unsigned bit = 0; bit < 4; ++bit)
        spread |= (nibble >> bit & 1u) << (2 * bit);
    return static_cast<std::uint8_t>(spread);
}

// The byte indices into the pair of registers (low nibbles, high nibbles) that put nibble
// first + j of each lane's word into byte j of that lane.
constexpr std::uint8_t pick_nibble(unsigned byte, unsigned first) {
    const unsigned lane = byte / 4;
    const unsigned nibble = first + byte % 4;
    return static_cast<std::uint8_t>(16 * (nibble % 2) + 4 * lane + nibble / 2);
}

// The NEON part of the lane loops of lanes_simd.h.
struct Neon {
    using Vector = uint32x4_t;
    static constexpr std::size_t kWordsPerRegister = 4;
    static constexpr std::size_t kMaxLanes = kNeonLanes;

    struct Constants {
        uint32x4_t poly;
        uint8x16_t low_nibbles, pick_low_half, pick_high_half, even, odd;
    };

    static Constants constants() {
        alignas(16) std::uint8_t low_half[16], high_half[16], even[16], odd[16];
        for (unsigned i = 0; i < 16; ++i) {
            low_half[i] = pick_nibble(i, 0);
            high_half[i] = pick_nibble(i, 4);
            even[i] = spread_nibble(i);
            odd[i] = static_cast<std::uint8_t>(spread_nibble(i) << 1);
        }
        Constants c;
        c.poly = vdupq_n_u32(kCrc32Poly);
        c.low_nibbles = vdupq_n_u8(0x0F);
        c.pick_low_half = vld1q_u8(low_half);
        c.pick_high_half = vld1q_u8(high_half);
        c.even = vld1q_u8(even);
        c.odd = vld1q_u8(odd);
        return c;
    }

    static Vector zero() { return vdupq_n_u32(0); }

    static Vector load(const std::uint32_t* p) { return vld1q_u32(p); }

    static Vector double_crc32(Vector q, const Constants& c) {
        const uint32x4_t top = vreinterpretq_u32_s32(vshrq_n_s32(vreinterpretq_s32_u32(q), 31));
        return veorq_u32(vshlq_n_u32(q, 1), vandq_u32(top, c.poly));
    }

    // The chain is carried per lane as the chaining word itself, so that every step's result is
    // an output word. The whole shuffle is two table lookups deep: byte j of the result takes
    // its even bits from nibble j of x and its odd bits from nibble j + 4. One lookup in the
    // register pair of low and high nibbles gathers nibbles 0..3 of each lane into its bytes,
    // another nibbles 4..7, and a 16-entry table for each spreads a nibble's bits to the even
    // or to the odd positions. The quadratic s (2s + 1) is s + s * 2s, one multiply-add.
    static Vector step(Vector chain, Vector w, const Constants& c) {
        const uint8x16_t x = vreinterpretq_u8_u32(veorq_u32(chain, w));
        const uint8x16x2_t nibbles = {{vandq_u8(x, c.low_nibbles), vshrq_n_u8(x, 4)}};
        const uint8x16_t low_half = vqtbl2q_u8(nibbles, c.pick_low_half);
        const uint8x16_t high_half = vqtbl2q_u8(nibbles, c.pick_high_half);
        const uint32x4_t s = vreinterpretq_u32_u8(
            vorrq_u8(vqtbl1q_u8(c.even, low_half), vqtbl1q_u8(c.odd, high_half)));
        return double_crc32(vmlaq_u32(s, s, vaddq_u32(s, s)), c);
    }

    // Words word .. word + count - 1 of the 4 lanes read from source, word i of every lane in
    // rows[i]. A lane's last few words are copied out rather than loaded whole, so that nothing
    // past its end is read.
    static void load_rows(Vector (&rows)[4], const std::uint8_t* const* source, std::size_t word,
                          std::size_t count, const Constants&) {
        for (std::size_t l = 0; l < kWordsPerRegister; ++l) {
            const std::uint8_t* p = source[l] + 4 * word;
            // Sixteen streams are more than the hardware prefetcher follows.
            __builtin_prefetch(p + kPrefetchBytes);
            uint8x16_t bytes;
            if (count == kWordsPerRegister) {
                bytes = vld1q_u8(p);
            } else {
                std::uint8_t tail[16] = {};
                std::memcpy(tail, p, 4 * count);
                bytes = vld1q_u8(tail);
            }
            // The message words are big-endian.
            rows[l] = vreinterpretq_u32_u8(vrev32q_u8(bytes));
        }
        transpose(rows);
    }

    // Writes the n words of each of count lanes of one register (word i of every lane in
    // words[i]) to those lanes' records: transposed back into rows of 4 words per lane. Rows past
    // the n words are zero and never stored.
    template <Rows what, std::size_t n>
    static void store_rows(const Vector (&words)[n], HashState* const* states, std::size_t count,
                           const Constants&) {
        for (std::size_t first = 0; first < n; first += kWordsPerRegister) {
            uint32x4_t rows[kWordsPerRegister];
            for (std::size_t i = 0; i < kWordsPerRegister; ++i)
                rows[i] = first + i < n ? words[first + i] : zero();
            transpose(rows);
            const std::size_t bytes = 4 * (n - first < kWordsPerRegister ? n - first : 4);
            for (std::size_t j = 0; j < count; ++j) {
                HashState* state = states[j];
                if constexpr (what == Rows::kOutwords) {
                    std::uint32_t row[kWordsPerRegister];
                    vst1q_u32(row, rows[j]);
                    std::memcpy(state->outwords + first, row, bytes);
                    std::memcpy(state->chainwords + 1 + first, row, bytes);
                } else {
                    std::uint8_t row[4 * kWordsPerRegister];
                    vst1q_u8(row, vrev32q_u8(vreinterpretq_u8_u32(rows[j])));
                    std::memcpy(state->block + 4 * first, row, bytes);
                    std::memcpy(state->savedblock + 4 * first, row, bytes);
                }
            }
        }
        if constexpr (what == Rows::kOutwords)
            for (std::size_t j = 0; j < count; ++j)
                states[j]->chainwords[0] = states[j]->chainwords[n];
    }
};

}  // namespace

void compress_lanes_neon(HashState* const* states, const std::uint8_t* const* data,
                         std::size_t lane_count, std::size_t block_count) {
    compress_lanes<Neon>(states, data, lane_count, block_count);
}

void finish_lanes_neon(HashState* const* states, std::size_t lane_count) {
    finish_lanes<Neon>(states, lane_count);
}

}  // namespace tarvelix

#endif  // TARVELIX_NEON_LANES
