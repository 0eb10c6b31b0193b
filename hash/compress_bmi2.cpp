// SPDX-License-Identifier: MIT
// The BMI2 backend for x86-64: the word chain rearranged as in the portable backend, with the
// shuffles done by bit deposits (PDEP). Only the functions marked TARVELIX_BMI2 use the
// instructions, so nothing here runs on a processor without them unless dispatch chose it.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#include "square_chain.h"
#include "tarvelix_internal.h"

#define TARVELIX_BMI2 __attribute__((target("bmi2")))

namespace tarvelix {

namespace {

// A shuffle is not order-preserving, so it takes two deposits; one 64-bit deposit does both,
// the even positions in its low half and the odd ones in its high half, and an OR joins them.
// Deposits share one execution port with the multiply, so fewer of them keep it free for the
// chain.
constexpr std::uint64_t halves(std::uint32_t low, std::uint32_t high) {
    return std::uint64_t{high} << 32 | low;
}
constexpr std::uint32_t kEven = 0x55555555u;
constexpr std::uint32_t kOdd = 0xAAAAAAAAu;
// shuffle(w): bits 0..15 of w to the even positions, bits 16..31 to the odd ones.
constexpr std::uint64_t kShuffleMasks = halves(kEven, kOdd);
constexpr std::uint32_t kShuffledPoly = shuffle(kCrc32Poly);

TARVELIX_BMI2 inline std::uint32_t shuffle_bmi2(std::uint32_t x) {
    const std::uint64_t spread = _pdep_u64(x, kShuffleMasks);
    return static_cast<std::uint32_t>(spread) | static_cast<std::uint32_t>(spread >> 32);
}

// The chain is carried as the square R of r = 4s + 1 (square_chain.h): one operand instead of s
// and 2s + 1 means one deposit path instead of two that would queue for the same port.
//
// r = 4 shuffle(w) ^ 4 L(q) ^ 1, and L(q) = shuffle(q SHL 1) ^ [bit 31 of q] shuffle(poly) is
// linear over GF(2). Its deposits read R directly: bits 0..2 of R (always 001, the + 1 of r) go
// to bits 0..2, bits 0..14 of q to the even bits 4..32; bits 15..30 of q, after a shift, to the
// odd bits 3..33. Bit 31 of q, bit 34 of R, picks which of two precomputed message terms
// enters, which is quicker than masking the polynomial pattern in after the square.
constexpr std::uint64_t kLowToEven = 0x7u | std::uint64_t{0x55555554u} << 2;
constexpr std::uint64_t kHighToOdd = std::uint64_t{kOdd} << 2;

TARVELIX_BMI2 inline std::uint64_t step(std::uint64_t square, const std::uint8_t* word) {
    const std::uint64_t sw4 = std::uint64_t{shuffle_bmi2(load32_be(word))} << 2;
    const std::uint64_t sw4_poly = sw4 ^ std::uint64_t{kShuffledPoly} << 2;
    std::uint64_t r = (square >> 34 & 1u) != 0 ? sw4_poly : sw4;
    keep_order(r);
    r ^= _pdep_u64(square, kLowToEven);
    keep_order(r);
    r ^= _pdep_u64(square >> 18, kHighToOdd);
    return r * r;
}

template <std::size_t n>
TARVELIX_BMI2 void run(HashState* state, const std::uint8_t* data, std::size_t block_count) {
    constexpr std::size_t length_bytes = 4 * n;
    std::uint64_t square = start_square(state);
    for (std::size_t b = 1; b < block_count; ++b, data += length_bytes)
        for (std::size_t i = 0; i < n; ++i)
            square = step(square, data + 4 * i);
    for (std::size_t i = 0; i < n; ++i) {
        square = step(square, data + 4 * i);
        put_output(state, i, double_crc32(quadratic(square)));
    }
    end_last_block<n>(state, data);
}

TARVELIX_BMI2 void compress_blocks_bmi2(HashState* state, const std::uint8_t* data,
                                        std::size_t block_count) {
    if (block_count == 0) return;
    with_block_words(state->hashbitlen, [=](auto n) { run<n>(state, data, block_count); });
}

}  // namespace

// Run by the tests wherever the instructions exist, offered only where the deposit is fast.
extern constinit const Backend bmi2_backend = {"bmi2", compress_blocks_bmi2,
                                               [](const Processor& p) { return p.bmi2; },
                                               [](const Processor& p) { return p.fast_pdep; }};

}  // namespace tarvelix

#else

#include "tarvelix_internal.h"

namespace tarvelix {
extern constinit const Backend bmi2_backend = not_built_backend("bmi2");
}  // namespace tarvelix

#endif  // __x86_64__
