// SPDX-License-Identifier: MIT
// The WebAssembly SIMD128 lane backend: four independent chains in each 128-bit vector, up to
// four vectors in flight. Built only where the compiler targets SIMD128 (the JavaScript
// package's SIMD build, which the engine loads only where it validates), so the instructions are
// always there when this runs.
#if defined(__wasm_simd128__)

#include <wasm_simd128.h>

#include "tarvelix_internal.h"

// The whole file is compiled for SIMD128 already; nothing to add per function.
#define TARVELIX_LANES_TARGET
#include "lane_loops.h"

namespace tarvelix {

namespace {

// The shuffle's last two rounds send bit k of the low nibble to bit 2k and bit k of the high
// nibble to bit 2k + 1: the byte is the OR of two 16-entry tables, one per nibble.
constexpr std::uint8_t spread_nibble(unsigned nibble, unsigned to) {
    unsigned spread = 0;
    for (unsigned k = 0; k < 4; ++k)
        spread |= (nibble >> k & 1u) << (2 * k + to);
    return static_cast<std::uint8_t>(spread);
}

template <unsigned to>
inline v128_t nibble_table() {
    return wasm_u8x16_make(
        spread_nibble(0, to), spread_nibble(1, to), spread_nibble(2, to), spread_nibble(3, to),
        spread_nibble(4, to), spread_nibble(5, to), spread_nibble(6, to), spread_nibble(7, to),
        spread_nibble(8, to), spread_nibble(9, to), spread_nibble(10, to), spread_nibble(11, to),
        spread_nibble(12, to), spread_nibble(13, to), spread_nibble(14, to), spread_nibble(15, to));
}

// rows[i] holds 4 words of lane i; afterwards rows[j] holds word j of the 4 lanes.
inline void transpose(v128_t rows[4]) {
    const v128_t a0 = wasm_i32x4_shuffle(rows[0], rows[1], 0, 4, 1, 5);
    const v128_t a1 = wasm_i32x4_shuffle(rows[0], rows[1], 2, 6, 3, 7);
    const v128_t a2 = wasm_i32x4_shuffle(rows[2], rows[3], 0, 4, 1, 5);
    const v128_t a3 = wasm_i32x4_shuffle(rows[2], rows[3], 2, 6, 3, 7);
    rows[0] = wasm_i64x2_shuffle(a0, a2, 0, 2);
    rows[1] = wasm_i64x2_shuffle(a0, a2, 1, 3);
    rows[2] = wasm_i64x2_shuffle(a1, a3, 0, 2);
    rows[3] = wasm_i64x2_shuffle(a1, a3, 1, 3);
}

// The message words are big-endian.
inline v128_t byte_swap(v128_t v) {
    return wasm_i8x16_shuffle(v, v, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
}

// The first bytes of v to p, which need not be aligned: every row but the last of a 224-bit
// record is whole, and a whole one is one store.
inline void store(void* p, v128_t v, std::size_t bytes) {
    if (bytes == 16) {
        wasm_v128_store(p, v);
    } else {
        alignas(16) std::uint8_t row[16];
        wasm_v128_store(row, v);
        std::memcpy(p, row, bytes);
    }
}

// The SIMD128 part of the lane loops of lane_loops.h.
struct WasmSimd {
    using Vector = v128_t;
    static constexpr std::size_t kWordsPerRegister = 4;

    struct Constants {
        v128_t poly, one, middle_nibbles, low_nibbles, spread_low, spread_high, swap_middle_bytes;
    };

    static Constants constants() {
        Constants c;
        c.poly = wasm_u32x4_splat(kCrc32Poly);
        c.one = wasm_u32x4_splat(1);
        c.middle_nibbles = wasm_u32x4_splat(0x00F000F0);
        c.low_nibbles = wasm_u8x16_splat(0x0F);
        c.spread_low = nibble_table<0>();
        c.spread_high = nibble_table<1>();
        c.swap_middle_bytes = wasm_u8x16_make(0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15);
        return c;
    }

    static Vector zero() { return wasm_i32x4_splat(0); }

    static Vector load(const std::uint32_t* p) { return wasm_v128_load(p); }

    static Vector double_crc32(Vector q, const Constants& c) {
        const v128_t top = wasm_v128_and(wasm_i32x4_shr(q, 31), c.poly);
        return wasm_v128_xor(wasm_i32x4_add(q, q), top);
    }

    // The chain is carried per lane as the chaining word itself, so that every step's result is
    // an output word. The shuffle's first round swaps the middle bytes (a byte shuffle), its
    // second the middle nibbles of each half (a delta swap), and its last two only move bits
    // inside each byte: two nibble lookups.
    static Vector step(Vector chain, Vector w, const Constants& c) {
        const v128_t x = wasm_v128_xor(chain, w);
        v128_t y = wasm_i8x16_swizzle(x, c.swap_middle_bytes);
        const v128_t delta =
            wasm_v128_and(wasm_v128_xor(wasm_u32x4_shr(y, 4), y), c.middle_nibbles);
        y = wasm_v128_xor(y, wasm_v128_xor(delta, wasm_i32x4_shl(delta, 4)));
        const v128_t low = wasm_i8x16_swizzle(c.spread_low, wasm_v128_and(y, c.low_nibbles));
        const v128_t high =
            wasm_i8x16_swizzle(c.spread_high, wasm_v128_and(wasm_u32x4_shr(y, 4), c.low_nibbles));
        const v128_t s = wasm_v128_or(low, high);
        return double_crc32(wasm_i32x4_mul(s, wasm_v128_or(wasm_i32x4_add(s, s), c.one)), c);
    }

    // Words word .. word + count - 1 of the 4 lanes read from source, word i of every lane in
    // rows[i]. A lane's last words may end its memory, so a short group is copied word by word.
    static void load_rows(Vector (&rows)[4], const std::uint8_t* const* source, std::size_t word,
                          std::size_t count, const Constants&) {
        for (std::size_t l = 0; l < kWordsPerRegister; ++l) {
            const std::uint8_t* p = source[l] + 4 * word;
            if (count == kWordsPerRegister) {
                rows[l] = byte_swap(wasm_v128_load(p));
            } else {
                alignas(16) std::uint8_t bytes[16] = {};
                std::memcpy(bytes, p, 4 * count);
                rows[l] = byte_swap(wasm_v128_load(bytes));
            }
        }
        transpose(rows);
    }

    // Writes the n words of each of count lanes of one register (word i of every lane in
    // words[i]) to those lanes' records: transposed back into rows of 4 words per lane. Words
    // past the n are zero and never stored.
    template <Rows what, std::size_t n>
    static void store_rows(const Vector (&words)[n], HashState* const* states, std::size_t count,
                           const Constants&) {
        for (std::size_t first = 0; first < n; first += kWordsPerRegister) {
            v128_t rows[kWordsPerRegister];
            for (std::size_t i = 0; i < kWordsPerRegister; ++i)
                rows[i] = first + i < n ? words[first + i] : zero();
            transpose(rows);
            const std::size_t bytes =
                4 * (n - first < kWordsPerRegister ? n - first : kWordsPerRegister);
            for (std::size_t j = 0; j < count; ++j) {
                HashState* state = states[j];
                if constexpr (what == Rows::kOutwords) {
                    store(state->outwords + first, rows[j], bytes);
                    store(state->chainwords + 1 + first, rows[j], bytes);
                } else {
                    const v128_t swapped = byte_swap(rows[j]);
                    store(state->block + 4 * first, swapped, bytes);
                    store(state->savedblock + 4 * first, swapped, bytes);
                }
            }
        }
        if constexpr (what == Rows::kOutwords)
            for (std::size_t j = 0; j < count; ++j)
                states[j]->chainwords[0] = states[j]->chainwords[n];
    }
};

}  // namespace

// An engine runs a SIMD128 module only where it validates, so these lanes run wherever they are
// built.
extern constinit const LaneBackend wasm_simd_lanes =
    lane_backend<WasmSimd>("wasm-simd128", everywhere);

}  // namespace tarvelix

#else

#include "tarvelix_internal.h"

namespace tarvelix {
extern constinit const LaneBackend wasm_simd_lanes = not_built_lanes("wasm-simd128");
}  // namespace tarvelix

#endif  // __wasm_simd128__
