// SPDX-License-Identifier: MIT
// The portable lane backend: the lane loops of lane_loops.h over plain arrays of words, for every
// target. Each primitive is a loop over the lanes of one array, which a compiler may turn into
// whatever vector instructions the target's baseline has; nothing here asks for more.
#include <string_view>
#include <utility>

#include "tarvelix_internal.h"

// Plain C++: no target attribute, so the loops compile for the target's baseline.
#define TARVELIX_LANES_TARGET
#include "lane_loops.h"

namespace tarvelix {

namespace {

// A swap of the bits of s under mask with those d places above them, in the form that compilers
// vectorise: written as the masks and ORs of the shuffle's own definition, the first round looks
// like a byte permutation to GCC, which then vectorises nothing.
template <unsigned d, std::uint32_t mask>
inline std::uint32_t delta_swap(std::uint32_t s) {
    const std::uint32_t t = ((s >> d) ^ s) & mask;
    return s ^ t ^ (t << d);
}

// MixWord, its shuffle's four rounds as delta swaps.
inline std::uint32_t mix_word(std::uint32_t x) {
    std::uint32_t s = delta_swap<8, 0x0000FF00u>(x);
    s = delta_swap<4, 0x00F000F0u>(s);
    s = delta_swap<2, 0x0C0C0C0Cu>(s);
    s = delta_swap<1, 0x22222222u>(s);
    return double_crc32(s * (2u * s + 1u));
}

// The portable part of the lane loops of lane_loops.h: a Vector is an array of words, one per
// lane, and each primitive does to every lane what MixWord and the record's byte order say.
struct Portable {
    // Sixteen words to an array: GCC splits a smaller array carried from step to step into
    // separate words, and then vectorises none of the steps.
    static constexpr std::size_t kWordsPerRegister = 16;

    struct Vector {
        std::uint32_t lane[kWordsPerRegister];
    };

    // Plain arrays need no constants held in registers.
    struct Constants {};

    static Constants constants() { return {}; }

    static Vector zero() { return {}; }

    static Vector load(const std::uint32_t* p) {
        Vector v;
        std::memcpy(v.lane, p, sizeof v.lane);
        return v;
    }

    static void store(std::uint32_t* p, const Vector& v) { std::memcpy(p, v.lane, sizeof v.lane); }

    static Vector big_endian(const Vector& v, const Constants&) {
        Vector out;
        for (std::size_t l = 0; l < kWordsPerRegister; ++l) {
            std::uint8_t bytes[4];
            store32_be(bytes, v.lane[l]);
            std::memcpy(&out.lane[l], bytes, 4);
        }
        return out;
    }

    static void transpose(Vector (&rows)[kWordsPerRegister]) {
        for (std::size_t i = 0; i < kWordsPerRegister; ++i)
            for (std::size_t j = i + 1; j < kWordsPerRegister; ++j)
                std::swap(rows[i].lane[j], rows[j].lane[i]);
    }

    static Vector step(const Vector& chain, const Vector& w, const Constants&) {
        Vector out;
        for (std::size_t l = 0; l < kWordsPerRegister; ++l)
            out.lane[l] = mix_word(chain.lane[l] ^ w.lane[l]);
        return out;
    }

    // Read in place: the arrays are rows already.
    static void load_rows(Vector (&rows)[kWordsPerRegister], const std::uint8_t* const* source,
                          std::size_t word, std::size_t count, const Constants&) {
        for (std::size_t i = 0; i < kWordsPerRegister; ++i)
            for (std::size_t l = 0; l < kWordsPerRegister; ++l)
                rows[i].lane[l] = i < count ? load32_be(source[l] + 4 * (word + i)) : 0;
    }
};

// Compilers turn the loops over arrays of 16 words into the target's baseline vectors where it
// has any (SSE2 on every x86-64), and then an array costs the same however few of its lanes are
// in use: they beat one table chain each from about 8 records on, one bit-deposit chain each
// from about 12 (docs/performance.md), and fewer records run on the single chain.
std::size_t fewest_portable_lanes(const Backend& single) {
    return std::string_view(single.name) == "bmi2" ? 12 : 8;
}

// Under a WebAssembly engine without SIMD the arrays stay scalar code, slower than one record
// after another: built and tested there, not offered.
constexpr bool portable_lanes_pay(const Processor&) {
#if defined(__wasm__) && !defined(__wasm_simd128__)
    return false;
#else
    return true;
#endif
}

}  // namespace

extern constinit const LaneBackend portable_lanes =
    lane_backend<Portable>("portable", everywhere, portable_lanes_pay, fewest_portable_lanes);

}  // namespace tarvelix
