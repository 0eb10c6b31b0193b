// SPDX-License-Identifier: MIT
// The core's own building blocks, shared by its sources and its tests; not part of the API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tarvelix.h"
#include "tarvelix_words.h"

namespace tarvelix {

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
    // Final's length block and closing rounds on each record (after the padding block, before
    // the digest is written), leaving it as those eleven compressions and the block copies of
    // close_records leave it; null where close_records does them block by block.
    void (*finish_lanes)(HashState* const* states, std::size_t lane_count);
    // Below this many records the many-record operations run each on the single-chain backend
    // instead: a vector register advances all its lanes in the time one chain takes, so two
    // lanes of it barely match the single chain, which has no transposition to pay for.
    std::size_t fewest_lanes = 3;
};

// Sixteen chains per array of words, four arrays; plain C++.
inline constexpr std::size_t kPortableLanes = 64;
void compress_lanes_portable(HashState* const* states, const std::uint8_t* const* data,
                             std::size_t lane_count, std::size_t block_count);
void finish_lanes_portable(HashState* const* states, std::size_t lane_count);
#if defined(__x86_64__)
// Eight chains per 256-bit register, four registers; needs AVX2 and GFNI.
inline constexpr std::size_t kAvx2Lanes = 32;
void compress_lanes_avx2(HashState* const* states, const std::uint8_t* const* data,
                         std::size_t lane_count, std::size_t block_count);
void finish_lanes_avx2(HashState* const* states, std::size_t lane_count);
// The same lanes with the moves inside each byte by nibble look-ups; needs AVX2 only.
void compress_lanes_avx2_pshufb(HashState* const* states, const std::uint8_t* const* data,
                                std::size_t lane_count, std::size_t block_count);
void finish_lanes_avx2_pshufb(HashState* const* states, std::size_t lane_count);
// Sixteen chains per 512-bit register, four registers; needs AVX-512 F, BW, VL, VBMI, VBMI2 and
// GFNI.
inline constexpr std::size_t kAvx512Lanes = 64;
void compress_lanes_avx512(HashState* const* states, const std::uint8_t* const* data,
                           std::size_t lane_count, std::size_t block_count);
void finish_lanes_avx512(HashState* const* states, std::size_t lane_count);
#endif
#if defined(__aarch64__) && defined(__ARM_NEON) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// Four chains per 128-bit register, four registers; needs NEON (AArch64's Advanced SIMD).
#define TARVELIX_NEON_LANES 1
inline constexpr std::size_t kNeonLanes = 16;
void compress_lanes_neon(HashState* const* states, const std::uint8_t* const* data,
                         std::size_t lane_count, std::size_t block_count);
void finish_lanes_neon(HashState* const* states, std::size_t lane_count);
#endif
#if defined(__wasm_simd128__)
// Four chains per 128-bit vector, four vectors; WebAssembly SIMD128, which a module built with it
// always has.
inline constexpr std::size_t kWasmSimdLanes = 16;
void compress_lanes_wasm_simd(HashState* const* states, const std::uint8_t* const* data,
                              std::size_t lane_count, std::size_t block_count);
void finish_lanes_wasm_simd(HashState* const* states, std::size_t lane_count);
#endif
// The most lanes any backend takes: the size of the fixed lane tables on the stack.
inline constexpr std::size_t kMaxLanes = 64;

// Every backend built for this target, with whether this processor runs it (has the
// instructions and, for vector registers, a system that saves them). Tests run each one that
// runs here and show the others as skipped.
template <class Kind>
struct Built {
    Kind backend;
    bool runs_here;
};
std::span<const Built<Backend>> built_backends();
// The lane backends, "one by one" among them: each record on its own chain of the chosen
// single-chain backend, which is what the many-record operations use where no lane backend
// beats it.
std::span<const Built<LaneBackend>> built_lane_backends();

// The backends dispatch offers on this processor, the reference first and the chosen one, which
// Update and Final use, last (a backend that runs here but slower than the portable one, as
// BMI2 on processors with a microcoded bit deposit, is left out). The processor and the system
// are asked once, on the first call of any of these four.
std::span<const Backend> available_backends();
// The same for the lanes: the chosen one, which update_many, final_many and hash_many use,
// last.
std::span<const LaneBackend> available_lane_backends();

// update_many and final_many with the given lane backend, and single for a record that has
// its lane to itself (one chain runs faster alone than in one lane of a register). Tests and
// benchmarks pass the backends; the public forms pass the last of each list.
HashReturn update_many_with(const LaneBackend& lanes, const Backend& single,
                            std::span<const Feed> feeds);
HashReturn final_many_with(const LaneBackend& lanes, const Backend& single,
                           std::span<const Finish> finishes);

// Update and Final with every compression done by the given backend. Update and Final are these
// with the last of available_backends(); tests and benchmarks pass the others.
HashReturn update_with(const Backend& backend, HashState* state, const std::uint8_t* data,
                       std::uint32_t databitlen);
HashReturn final_with(const Backend& backend, HashState* state, std::uint8_t* hashval);

// ---------------------------------------------------------------------------------------------
// Record helpers shared by the single-record and the many-record operations

// The many-record operations take their records in the order of kDigestLengths.

// Whether Update and Final can work on the record, as far as a cheap look tells: a record that
// Init set up has one of the four digest lengths and fewer pending bits than a block. A null
// pointer, a record never set up or one overwritten is refused (HASH_FAIL) instead of being
// read or written out of its bounds.
inline bool usable(const HashState* state) {
    return state != nullptr && is_digest_length(state->hashbitlen) &&
           state->pendingbits < static_cast<std::uint32_t>(state->hashbitlen);
}

// The block is as long as the digest.
inline std::size_t block_bytes(const HashState* state) {
    return static_cast<std::size_t>(state->hashbitlen) / 8;
}

// The pieces a long run of bytes is counted in: Update takes at most 2^32 - 1 bits in one call,
// and a piece on top of a pending block must still fit. Only the carry byte of the count could
// tell the pieces apart, so every path counts in pieces of this size.
inline constexpr std::size_t kPieceBytes = std::size_t{1} << 28;

// The first n output words, big-endian: a closing round's block, or the digest.
template <std::size_t n>
void store_outwords(const HashState* state, std::uint8_t* out) {
    for (std::size_t i = 0; i < n; ++i)
        store32_be(out + 4 * i, state->outwords[i]);
}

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
