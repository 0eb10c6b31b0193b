// The BMI2 backend for x86-64: the portable backend's rearranged chain, with every shuffle done
// by bit deposits (PDEP). Only the functions marked TARVELIX_BMI2 use the instructions, so
// nothing here can run on a processor without them unless dispatch picked this backend.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#include "tarvelix_internal.h"

#define TARVELIX_BMI2 __attribute__((target("bmi2")))

namespace tarvelix {

namespace {

constexpr std::uint32_t kEven = 0x55555555u;
constexpr std::uint32_t kOdd = 0xAAAAAAAAu;
// shuffle(q << 1) sends bits 0..14 of q to the even positions 2..30 and bits 15..30 to the odd
// ones; bit 31 leaves by the polynomial term.
constexpr std::uint32_t kEvenFrom2 = 0x55555554u;
constexpr std::uint32_t kOddFrom3 = 0xAAAAAAA8u;
constexpr std::uint32_t kShuffledPoly = shuffle(kCrc32Poly);

TARVELIX_BMI2 inline std::uint32_t shuffle_bmi2(std::uint32_t x) {
    return _pdep_u32(x, kEven) | _pdep_u32(x >> 16, kOdd);
}

// As the portable Chain: s = shuffle(w) ^ L(q) with L = shuffle o double linear over GF(2).
// L(q) is two deposits of q plus shuffle(polynomial) when bit 31 of q is set; 2 L(q) is the
// same deposits with the masks moved up one bit, so 2s + 1 does not wait for s.
struct Chain {
    std::uint32_t lq;   // shuffle(c)
    std::uint32_t lq2;  // 2 shuffle(c) mod 2^32
    std::uint32_t q;    // the latest quadratic: c = double(q)
};

TARVELIX_BMI2 inline void step(Chain& chain, const std::uint8_t* word) {
    const std::uint32_t sw = shuffle_bmi2(load32_be(word));
    const std::uint32_t q = (sw ^ chain.lq) * ((2u * sw + 1u) ^ chain.lq2);
    const std::uint32_t high = q >> 15;
    const std::uint32_t poly = 0u - (q >> 31);
    // The polynomial term is ready before the deposits, so it joins the first XOR.
    chain.lq = ((poly & kShuffledPoly) ^ _pdep_u32(q, kEvenFrom2)) ^ _pdep_u32(high, kOdd);
    chain.lq2 =
        ((poly & (kShuffledPoly << 1)) ^ _pdep_u32(q, kOddFrom3)) ^ _pdep_u32(high, kEvenFrom2);
    chain.q = q;
}

template <int n>
TARVELIX_BMI2 void run(HashState* state, const std::uint8_t* data, std::size_t block_count) {
    constexpr std::size_t length_bytes = 4 * n;
    const std::uint32_t lq = shuffle_bmi2(state->chainwords[0]);
    Chain chain{lq, lq << 1, 0};
    // One unbroken chain over the message; only the last block's values reach the record.
    for (std::size_t b = 1; b < block_count; ++b, data += length_bytes)
        for (int i = 0; i < n; ++i)
            step(chain, data + 4 * i);
    for (int i = 0; i < n; ++i) {
        step(chain, data + 4 * i);
        state->chainwords[i + 1] = state->outwords[i] = double_crc32(chain.q);
    }
    state->chainwords[0] = state->chainwords[n];
    std::memmove(state->block, data, length_bytes);
}

}  // namespace

TARVELIX_BMI2 void compress_blocks_bmi2(HashState* state, const std::uint8_t* data,
                                        std::size_t block_count) {
    if (block_count == 0) return;
    switch (state->hashbitlen) {
        case 224:
            return run<7>(state, data, block_count);
        case 256:
            return run<8>(state, data, block_count);
        case 384:
            return run<12>(state, data, block_count);
        default:
            return run<16>(state, data, block_count);
    }
}

}  // namespace tarvelix

#endif  // __x86_64__
