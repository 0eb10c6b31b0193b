// SPDX-License-Identifier: MIT
// The core's own building blocks, shared by its sources and its tests; not part of the API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "tarvelix.h"
#include "tarvelix_words.h"

namespace tarvelix {

// Absorbs the first hashbitlen / 8 bytes of state->block into the chain, one MixWord at a time:
// the plain transcription that every faster backend is measured and tested against.
void Compress(HashState* state);

// What dispatch asks of the processor and of the system, once: the instructions each backend
// needs, and whether the system saves the vector registers on a task switch (a register it does
// not save is lost to whatever runs next). Every field is false where the target has no such
// thing.
struct Processor {
    bool bmi2 = false;
    // BMI2's deposit is one fast instruction, not microcode.
    bool fast_pdep = false;
    bool avx2 = false;
    bool gfni = false;
    bool avx512f = false, avx512bw = false, avx512vl = false, avx512vbmi = false,
         avx512vbmi2 = false;
    // The system saves the 256-bit registers, and the 512-bit ones with their masks.
    bool ymm_saved = false;
    bool zmm_saved = false;
    bool neon = false;
};

// A backend's answer to "does this processor run you" (it has the instructions and the system
// saves their registers), or to "are you worth offering here".
using ProcessorTest = bool (*)(const Processor& processor);

constexpr bool everywhere(const Processor&) {
    return true;
}

// One way of absorbing block_count whole blocks straight from data. Every backend leaves the
// record exactly as copying each block into state->block and calling Compress would, which is
// what the reference backend does. data may be state->block itself.
//
// Each compress_<isa>.cpp exports one of these as its descriptor, on every target: where the
// target cannot build it, compress_blocks is null and the name alone is left, so that the tests
// show it as skipped.
struct Backend {
    const char* name;
    void (*compress_blocks)(HashState* state, const std::uint8_t* data, std::size_t block_count);
    ProcessorTest runs_here = everywhere;
    // Whether dispatch offers it where it runs: a backend that runs but slower than the portable
    // one is tested and left out.
    ProcessorTest pays_here = everywhere;
};

// One way of advancing many records at once, one record per lane. compress_lanes(states, data,
// lane_count, block_count) absorbs block_count whole blocks into each of the lane_count records
// (1 <= lane_count <= max_lanes, all of one digest length), lane i reading its blocks straight
// from data[i]; every record ends exactly as compress_blocks_reference(states[i], data[i],
// block_count) would leave it. data[i] may be states[i]->block itself; the records must be
// distinct. The chains are independent, so where one chain waits on the multiply or the
// shuffle of its previous word, the others fill the execution units.
//
// Each lanes_<isa>.cpp exports one of these as its descriptor (lane_backend in lane_loops.h
// fills it from the file's Isa), on every target, as for Backend.
struct LaneBackend {
    const char* name;
    std::size_t max_lanes;
    void (*compress_lanes)(HashState* const* states, const std::uint8_t* const* data,
                           std::size_t lane_count, std::size_t block_count);
    // Final's length block and closing rounds on each record (after the padding block, before
    // the digest is written), leaving it as those eleven compressions and the block copies of
    // close_records leave it; null where close_records does them block by block.
    void (*finish_lanes)(HashState* const* states, std::size_t lane_count);
    ProcessorTest runs_here = everywhere;
    ProcessorTest pays_here = everywhere;
    // Below this many records the many-record operations run each on the given single-chain
    // backend instead; null for 3: a vector register advances all its lanes in the time one
    // chain takes, so two lanes of it barely match the single chain, which has no transposition
    // to pay for.
    std::size_t (*fewest_lanes)(const Backend& single) = nullptr;
};

inline std::size_t fewest_lanes(const LaneBackend& lanes, const Backend& single) {
    return lanes.fewest_lanes != nullptr ? lanes.fewest_lanes(single) : 3;
}

// What a descriptor is where its file's instructions cannot be built: the name, and nothing
// that runs.
constexpr bool nowhere(const Processor&) {
    return false;
}
constexpr Backend not_built_backend(const char* name) {
    return {name, nullptr, nowhere, nowhere};
}
constexpr LaneBackend not_built_lanes(const char* name) {
    return {name, 0, nullptr, nullptr, nowhere, nowhere};
}

// Compress, block by block.
void compress_blocks_reference(HashState* state, const std::uint8_t* data, std::size_t block_count);

// The most lanes any backend takes: the size of the fixed lane tables on the stack.
inline constexpr std::size_t kMaxLanes = 64;

// Every backend dispatch knows, in its order of preference (dispatch.cpp), with whether it is
// built for this target and this processor runs it. Tests run each one that runs here and show
// the others as skipped.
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
// Update and Final use, last. The processor and the system are asked once, on the first call of
// any of these four, and so is the environment: TARVELIX_BACKENDS, when set, is a
// comma-separated list of the backends dispatch may use besides the reference and "one by one"
// (docs/development.md).
std::span<const Backend> available_backends();
// The same for the lanes: the chosen one, which update_many, final_many and hash_many use,
// last.
std::span<const LaneBackend> available_lane_backends();

// The processor and the system as dispatch asked them, once, for code beside the core that
// picks its own kernels by the same answers.
const Processor& this_processor();

// Whether name is one of the comma-separated names of list; an empty name never is.
bool names_backend(std::string_view list, std::string_view name);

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
