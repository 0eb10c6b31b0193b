// SPDX-License-Identifier: MIT
// The NEON lane backend for little-endian AArch64: four independent chains in each 128-bit
// register, up to four registers in flight. NEON is part of every AArch64 processor the C
// library runs on, so the code needs no target attribute; dispatch still asks the system before
// offering it, as it does for every lane backend.
#include "tarvelix_internal.h"

#if defined(__aarch64__) && defined(__ARM_NEON) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

#include <arm_neon.h>

// Every AArch64 compiler targets NEON already: nothing to switch on for the shared loops.
#define TARVELIX_LANES_TARGET
#include "lane_loops.h"

namespace tarvelix {

namespace {

// The NEON part of the lane loops of lane_loops.h.
struct Neon {
    using Vector = uint32x4_t;
    static constexpr std::size_t kWordsPerRegister = 4;

    struct Constants {
        uint32x4_t poly;
        uint8x16_t low_nibbles, swap_middle_bytes, spread;
    };

    static Constants constants() {
        Constants c;
        c.poly = vdupq_n_u32(kCrc32Poly);
        c.low_nibbles = vdupq_n_u8(0x0F);
        c.swap_middle_bytes = vld1q_u8(kSwapMiddleBytes.data());
        c.spread = vld1q_u8(kSpreadLowNibble.data());
        return c;
    }

    static Vector zero() { return vdupq_n_u32(0); }

    static Vector load(const std::uint32_t* p) { return vld1q_u32(p); }

    static void store(std::uint32_t* p, Vector v) { vst1q_u32(p, v); }

    // rows[i] holds 4 words of lane i; afterwards rows[j] holds word j of the 4 lanes.
    static void transpose(Vector (&rows)[4]) {
        const uint64x2_t a0 = vreinterpretq_u64_u32(vtrn1q_u32(rows[0], rows[1]));
        const uint64x2_t a1 = vreinterpretq_u64_u32(vtrn2q_u32(rows[0], rows[1]));
        const uint64x2_t a2 = vreinterpretq_u64_u32(vtrn1q_u32(rows[2], rows[3]));
        const uint64x2_t a3 = vreinterpretq_u64_u32(vtrn2q_u32(rows[2], rows[3]));
        rows[0] = vreinterpretq_u32_u64(vtrn1q_u64(a0, a2));
        rows[1] = vreinterpretq_u32_u64(vtrn1q_u64(a1, a3));
        rows[2] = vreinterpretq_u32_u64(vtrn2q_u64(a0, a2));
        rows[3] = vreinterpretq_u32_u64(vtrn2q_u64(a1, a3));
    }

    static Vector big_endian(Vector v, const Constants&) {
        return vreinterpretq_u32_u8(vrev32q_u8(vreinterpretq_u8_u32(v)));
    }

    static Vector double_crc32(Vector q, const Constants& c) {
        const uint32x4_t top = vreinterpretq_u32_s32(vshrq_n_s32(vreinterpretq_s32_u32(q), 31));
        return veorq_u32(vshlq_n_u32(q, 1), vandq_u32(top, c.poly));
    }

    // Byte j of the shuffled word takes its even bits from nibble j of x and its
    // odd bits from nibble j + 4: nibbles 2i and 2i + 4 are the low halves of bytes i and i + 2,
    // nibbles 2i + 1 and 2i + 5 their high halves. With the middle bytes swapped, bytes i and
    // i + 2 share a 16-bit half; kSpreadLowNibble spreads each nibble's bits to the even
    // positions, a shift-and-add folds the upper byte of each half onto the odd positions of the
    // lower one, and an insert joins the low-nibble and high-nibble halves. The quadratic
    // s (2s + 1) is s + s * 2s, one multiply-add.
    static Vector step(Vector chain, Vector w, const Constants& c) {
        const uint8x16_t x =
            vqtbl1q_u8(vreinterpretq_u8_u32(veorq_u32(chain, w)), c.swap_middle_bytes);
        const uint16x8_t low =
            vreinterpretq_u16_u8(vqtbl1q_u8(c.spread, vandq_u8(x, c.low_nibbles)));
        const uint16x8_t high = vreinterpretq_u16_u8(vqtbl1q_u8(c.spread, vshrq_n_u8(x, 4)));
        const uint32x4_t s = vreinterpretq_u32_u16(
            vsliq_n_u16(vsraq_n_u16(low, low, 7), vsraq_n_u16(high, high, 7), 8));
        return double_crc32(vmlaq_u32(s, s, vaddq_u32(s, s)), c);
    }

    // A lane's last few words are read one by one, so that nothing past its end is read.
    [[gnu::always_inline]] static void load_rows(Vector (&rows)[4],
                                                 const std::uint8_t* const* source,
                                                 std::size_t word, std::size_t count,
                                                 const Constants& c) {
        if (count < kWordsPerRegister) {
            alignas(16) std::uint32_t words[kWordsPerRegister][kWordsPerRegister] = {};
            for (std::size_t l = 0; l < kWordsPerRegister; ++l)
                for (std::size_t i = 0; i < count; ++i)
                    words[i][l] = load32_be(source[l] + 4 * (word + i));
            for (std::size_t i = 0; i < kWordsPerRegister; ++i)
                rows[i] = vld1q_u32(words[i]);
            return;
        }
        for (std::size_t l = 0; l < kWordsPerRegister; ++l)
            rows[l] = big_endian(vreinterpretq_u32_u8(vld1q_u8(source[l] + 4 * word)), c);
        transpose(rows);
    }
};

}  // namespace

extern constinit const LaneBackend neon_lanes =
    lane_backend<Neon>("neon", [](const Processor& p) { return p.neon; });

}  // namespace tarvelix

#else

namespace tarvelix {
extern constinit const LaneBackend neon_lanes = not_built_lanes("neon");
}  // namespace tarvelix

#endif
