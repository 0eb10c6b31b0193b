// SPDX-License-Identifier: MIT
// The WebAssembly SIMD128 lane backend: four independent chains in each 128-bit vector, up to
// four vectors in flight. Built only where the compiler targets SIMD128 (the JavaScript
// package's SIMD build, which the engine loads only where it validates), so the instructions are
// always there when this runs.
#if defined(__wasm_simd128__)

#include <wasm_simd128.h>

#include <array>

#include "tarvelix_internal.h"

// The whole file is compiled for SIMD128 already; nothing to add per function.
#define TARVELIX_LANES_TARGET
#include "lane_loops.h"

namespace tarvelix {

namespace {

// One of lane_loops.h's 16-byte tables.
inline v128_t table(const std::array<std::uint8_t, 16>& bytes) {
    return wasm_v128_load(bytes.data());
}

// The message words are big-endian: kByteSwap, as the shuffle's immediate operands.
inline v128_t byte_swap(v128_t v) {
    return wasm_i8x16_shuffle(v, v, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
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
        c.spread_low = table(kSpreadLowNibble);
        c.spread_high = table(kSpreadHighNibble);
        c.swap_middle_bytes = table(kSwapMiddleBytes);
        return c;
    }

    static Vector zero() { return wasm_i32x4_splat(0); }

    static Vector load(const std::uint32_t* p) { return wasm_v128_load(p); }

    static void store(std::uint32_t* p, Vector v) { wasm_v128_store(p, v); }

    // rows[i] holds 4 words of lane i; afterwards rows[j] holds word j of the 4 lanes.
    static void transpose(Vector (&rows)[4]) {
        const v128_t a0 = wasm_i32x4_shuffle(rows[0], rows[1], 0, 4, 1, 5);
        const v128_t a1 = wasm_i32x4_shuffle(rows[0], rows[1], 2, 6, 3, 7);
        const v128_t a2 = wasm_i32x4_shuffle(rows[2], rows[3], 0, 4, 1, 5);
        const v128_t a3 = wasm_i32x4_shuffle(rows[2], rows[3], 2, 6, 3, 7);
        rows[0] = wasm_i64x2_shuffle(a0, a2, 0, 2);
        rows[1] = wasm_i64x2_shuffle(a0, a2, 1, 3);
        rows[2] = wasm_i64x2_shuffle(a1, a3, 0, 2);
        rows[3] = wasm_i64x2_shuffle(a1, a3, 1, 3);
    }

    static Vector big_endian(Vector v, const Constants&) { return byte_swap(v); }

    static Vector double_crc32(Vector q, const Constants& c) {
        const v128_t top = wasm_v128_and(wasm_i32x4_shr(q, 31), c.poly);
        return wasm_v128_xor(wasm_i32x4_add(q, q), top);
    }

    // The shuffle's first round swaps the middle bytes (a byte shuffle), its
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

    // A lane's last words may end its memory, so a short group is copied word by word.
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
