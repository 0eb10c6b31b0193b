// The core's own building blocks, shared by its sources and its tests; not part of the API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "tarvelix.h"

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

// Absorbs the first hashbitlen / 8 bytes of state->block into the chain, one MixWord at a time:
// the plain transcription that every faster backend is measured and tested against.
void Compress(HashState* state);

// One way of absorbing block_count whole blocks straight from data. Every backend leaves the
// record exactly as copying each block into state->block and calling Compress would, which is
// what the reference backend does. data may be state->block itself.
struct Backend {
    const char* name;
    void (*compress_blocks)(HashState* state, const std::uint8_t* data, std::size_t block_count);
};

// Compress, block by block.
void compress_blocks_reference(HashState* state, const std::uint8_t* data, std::size_t block_count);
// The word chain rewritten by the linearity of the shuffle and the doubling; plain C++.
void compress_blocks_portable(HashState* state, const std::uint8_t* data, std::size_t block_count);
#if defined(__x86_64__)
// As the portable backend, with the shuffles done by bit deposits; needs BMI2.
void compress_blocks_bmi2(HashState* state, const std::uint8_t* data, std::size_t block_count);
#endif

// One way of advancing many records at once, one record per lane. compress_lanes(states, data,
// lane_count, block_count) absorbs block_count whole blocks into each of the lane_count records
// (1 <= lane_count <= max_lanes, all of one digest length), lane i reading its blocks straight
// from data[i]; every record ends exactly as compress_blocks_reference(states[i], data[i],
// block_count) would leave it. data[i] may be states[i]->block itself; the records must be
// distinct. The chains are independent, so where one chain waits on the multiply or the
// shuffle of its previous word, the others fill the execution units.
struct LaneBackend {
    const char* name;
    std::size_t max_lanes;
    void (*compress_lanes)(HashState* const* states, const std::uint8_t* const* data,
                           std::size_t lane_count, std::size_t block_count);
    // Final's length block and closing rounds, steps 4 and 5, on each record (after the padding
    // block, before the digest is written), leaving it as those eleven compressions and the
    // block copies leave it; null where compress_lanes does them block by block.
    void (*finish_lanes)(HashState* const* states, std::size_t lane_count);
};

// Up to four chains of the portable backend, interleaved; plain C++.
inline constexpr std::size_t kPortableLanes = 4;
void compress_lanes_portable(HashState* const* states, const std::uint8_t* const* data,
                             std::size_t lane_count, std::size_t block_count);
#if defined(__x86_64__)
// Eight chains per 256-bit register, four registers; needs AVX2 and GFNI.
inline constexpr std::size_t kAvx2Lanes = 32;
void compress_lanes_avx2(HashState* const* states, const std::uint8_t* const* data,
                         std::size_t lane_count, std::size_t block_count);
void finish_lanes_avx2(HashState* const* states, std::size_t lane_count);
// Sixteen chains per 512-bit register, four registers; needs AVX-512 F, BW, VL, VBMI, VBMI2 and
// GFNI.
inline constexpr std::size_t kAvx512Lanes = 64;
void compress_lanes_avx512(HashState* const* states, const std::uint8_t* const* data,
                           std::size_t lane_count, std::size_t block_count);
void finish_lanes_avx512(HashState* const* states, std::size_t lane_count);
#endif
// The most lanes any backend takes: the size of the fixed lane tables on the stack.
inline constexpr std::size_t kMaxLanes = 64;

// The lane backends this processor can run, the portable one first and the fastest, the one
// update_many, final_many and hash_many use, last. Asked once, with available_backends().
std::span<const LaneBackend> available_lane_backends();

// update_many and final_many with the given lane backend, and single for a record that has
// its lane to itself (one chain runs faster alone than in one lane of a register). Tests and
// benchmarks pass the backends; the public forms pass the last of each list.
HashReturn update_many_with(const LaneBackend& lanes, const Backend& single,
                            std::span<const Feed> feeds);
HashReturn final_many_with(const LaneBackend& lanes, const Backend& single,
                           std::span<const Finish> finishes);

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

// The backends this processor can run, the reference first and the fastest, the one Update
// and Final use, last. The processor is asked once, on the first call.
std::span<const Backend> available_backends();

// Update and Final with every compression done by the given backend. Update and Final are these
// with the last of available_backends(); tests and benchmarks pass the others.
HashReturn update_with(const Backend& backend, HashState* state, const std::uint8_t* data,
                       std::uint32_t databitlen);
HashReturn final_with(const Backend& backend, HashState* state, std::uint8_t* hashval);

// Copies nbits bits from the start of src to dst at bit dstbitoffset, which must be a multiple
// of 8 (1 is returned otherwise and nothing is copied). A partial last byte keeps only its high
// bits; its low bits become zero.
int CopyBits(std::uint8_t* dst, std::uint32_t dstbitoffset, const std::uint8_t* src,
             std::uint32_t nbits);

// Adds databitlen to the 64-bit big-endian count in lengthcount[1..8], modulo 2^64, and stores
// the carry out of the top byte in lengthcount[0].
void AddLength(std::uint8_t lengthcount[9], std::uint32_t databitlen);

// Builds the last message block from the first a bits of pending: the bits, a single one bit,
// zeros up to length_bytes. block must already be zero in its first length_bytes bytes.
void PadBlock(std::uint8_t* block, const std::uint8_t* pending, std::uint32_t a,
              std::uint32_t length_bytes);

}  // namespace tarvelix
