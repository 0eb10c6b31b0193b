// SPDX-License-Identifier: MIT
// The word arithmetic of the chain, all of it inline: what the core's backends are built from,
// and what the forge builds its inversions on. No code to link and no record: the target that
// offers this header (tarvelix_words) gives no access to the core's internals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tarvelix {

// Every byte/word conversion in the core goes through these two: the message blocks, the
// length block and the digest are all big-endian.
constexpr std::uint32_t load32_be(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

constexpr void store32_be(std::uint8_t* p, std::uint32_t w) {
    p[0] = static_cast<std::uint8_t>(w >> 24);
    p[1] = static_cast<std::uint8_t>(w >> 16);
    p[2] = static_cast<std::uint8_t>(w >> 8);
    p[3] = static_cast<std::uint8_t>(w);
}

// Outer perfect shuffle: bit k of the low half goes to bit 2k, bit k of the high half to bit
// 2k + 1. Each round swaps the two middle quarters of every field of 2d bits.
constexpr std::uint32_t shuffle(std::uint32_t s) {
    s = (s & 0xFF0000FFu) | ((s >> 8) & 0x0000FF00u) | ((s & 0x0000FF00u) << 8);
    s = (s & 0xF00FF00Fu) | ((s >> 4) & 0x00F000F0u) | ((s & 0x00F000F0u) << 4);
    s = (s & 0xC3C3C3C3u) | ((s >> 2) & 0x0C0C0C0Cu) | ((s & 0x0C0C0C0Cu) << 2);
    s = (s & 0x99999999u) | ((s >> 1) & 0x22222222u) | ((s & 0x22222222u) << 1);
    return s;
}

// Multiplication by x in GF(2)[x] modulo the CRC-32 generator polynomial.
constexpr std::uint32_t kCrc32Poly = 0x04C11DB7u;
constexpr std::uint32_t double_crc32(std::uint32_t q) {
    return (q << 1) ^ ((q >> 31) != 0 ? kCrc32Poly : 0u);
}

// Keeps the compiler from regrouping a chain of XORs around this point, where the order in
// the source is the one that lets the multiply of the next word start earliest. An empty
// statement to every compiler but GCC and clang.
template <typename Word>
inline void keep_order([[maybe_unused]] Word& x) {
#if defined(__GNUC__)
    asm("" : "+r"(x));
#endif
}

// The inverse of the doubling: the polynomial is odd and q SHL 1 even, so bit 0 of c tells
// whether bit 31 of q was set. The fast backends carry the chain as q, and start it from
// chainwords[0] this way.
constexpr std::uint32_t halve_crc32(std::uint32_t c) {
    const std::uint32_t top = c & 1u;
    return ((c ^ (top != 0 ? kCrc32Poly : 0u)) >> 1) | top << 31;
}

// The mixing function of one message word: shuffle, the quadratic s * (2s + 1) mod 2^32, then
// the doubling. The quadratic is a permutation of the 32-bit words, so the step loses nothing.
constexpr std::uint32_t MixWord(std::uint32_t x) {
    const std::uint32_t s = shuffle(x);
    return double_crc32(s * (2u * s + 1u));
}

// Calls f(std::integral_constant<std::size_t, n>{}) with n the words of a block for this digest
// length, so that a backend's word loop is compiled once for each fixed block length.
template <typename F>
inline void with_block_words(std::int32_t hashbitlen, F f) {
    switch (hashbitlen) {
        case 224:
            return f(std::integral_constant<std::size_t, 7>{});
        case 256:
            return f(std::integral_constant<std::size_t, 8>{});
        case 384:
            return f(std::integral_constant<std::size_t, 12>{});
        default:
            return f(std::integral_constant<std::size_t, 16>{});
    }
}

}  // namespace tarvelix
