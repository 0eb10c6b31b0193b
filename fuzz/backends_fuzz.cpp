// SPDX-License-Identifier: MIT
// Fuzz target: a message with a random digest length and random whole-byte splits, fed through
// Update and Final and straight to every compress backend, must leave the same records and give
// the same digest as a plain model of the hash written here from MixWord alone; so must every
// lane backend.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "hash_model.h"
#include "tarvelix_internal.h"

namespace {

using tarvelix::HashState;
using tarvelix::testing::Model;

using tarvelix::testing::kDigestLengths;

// A mismatch must end the process so that libFuzzer keeps the input that caused it.
void require(bool ok, const char* what, const char* backend = "") {
    if (ok) return;
    std::fprintf(stderr, "backends fuzz: %s differs %s\n", what, backend);
    std::abort();
}

void require_same_record(const HashState& a, const HashState& b, const char* backend) {
    const char* field = tarvelix::testing::record_difference(a, b);
    require(field == nullptr, field, backend);
}

// The input's fields come from its front; whatever is left is the message.
using tarvelix::fuzzing::Reader;

HashState fresh(int hashbitlen) {
    HashState state;
    // Junk in the unused parts must not matter to any path.
    std::memset(&state, 0xA5, sizeof state);
    require(tarvelix::Init(&state, hashbitlen) == tarvelix::HASH_SUCCESS, "Init");
    return state;
}

void update(HashState& state, const std::uint8_t* data, std::uint32_t bits) {
    require(tarvelix::Update(&state, data, bits) == tarvelix::HASH_SUCCESS, "Update result");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    const std::uint8_t shape = in.byte();
    const int hashbitlen = kDigestLengths[shape & 3];
    std::uint32_t last_bits = (shape >> 2) & 7;  // bits of a partial last byte, 0 for none
    std::size_t cut_count = shape >> 5;
    const std::uint8_t backend_split = in.byte();
    std::vector<std::uint16_t> raw_cuts;
    for (std::size_t i = 0; i < cut_count; ++i)
        raw_cuts.push_back(static_cast<std::uint16_t>(in.byte() << 8 | in.byte()));

    const std::vector<std::uint8_t> message(in.data, in.data + in.size);
    const std::uint8_t nothing = 0;
    const std::uint8_t* msg = message.empty() ? &nothing : message.data();
    if (message.empty()) last_bits = 0;
    const std::uint32_t drop = last_bits == 0 ? 0 : 8 - last_bits;
    const auto bits = static_cast<std::uint32_t>(8 * message.size() - drop);

    // Whole-byte calls at the cuts; the last call carries the partial byte, so no cut may
    // fall after it.
    const std::size_t cut_range = message.size() + (drop == 0 ? 1 : 0);
    std::vector<std::size_t> cuts;
    for (const std::uint16_t raw : raw_cuts)
        cuts.push_back(cut_range == 0 ? 0 : raw % cut_range);
    std::sort(cuts.begin(), cuts.end());

    HashState split = fresh(hashbitlen);
    std::size_t at = 0;
    for (const std::size_t cut : cuts) {
        update(split, msg + at, static_cast<std::uint32_t>(8 * (cut - at)));
        at = cut;
    }
    update(split, msg + at, static_cast<std::uint32_t>(8 * (message.size() - at) - drop));

    HashState once = fresh(hashbitlen);
    update(once, msg, bits);
    require_same_record(split, once, "(split against one call)");

    Model model{static_cast<std::size_t>(hashbitlen / 8)};
    const std::size_t length_bytes = model.length_bytes;
    const std::size_t n = length_bytes / 4;
    const std::size_t block_count = bits / static_cast<std::uint32_t>(hashbitlen);
    const std::uint32_t rest = bits % static_cast<std::uint32_t>(hashbitlen);
    std::uint8_t expected[64];
    model.digest(msg, bits, expected);

    std::uint8_t digest[64];
    require(tarvelix::Final(&split, digest) == tarvelix::HASH_SUCCESS, "Final result");
    require(std::memcmp(digest, expected, length_bytes) == 0, "digest", "(Update and Final)");

    // Each backend in two calls, so the second starts from a chain the first one left.
    Model chain_only{length_bytes};
    chain_only.absorb_blocks(msg, block_count);
    const std::size_t first = backend_split % (block_count + 1);
    for (const tarvelix::Backend& backend : tarvelix::available_backends()) {
        HashState direct = fresh(hashbitlen);
        backend.compress_blocks(&direct, msg, first);
        backend.compress_blocks(&direct, msg + first * length_bytes, block_count - first);
        require(std::equal(direct.outwords, direct.outwords + n, chain_only.out), "outwords",
                backend.name);
        require(direct.chainwords[0] == chain_only.chain, "chain word", backend.name);

        // What is left over waits in pending, as Update would leave it.
        tarvelix::CopyBits(direct.pending, 0, msg + block_count * length_bytes, rest);
        direct.pendingbits = rest;
        tarvelix::AddLength(direct.lengthcount, bits);
        require_same_record(direct, once, backend.name);

        require(tarvelix::Final(&direct, digest) == tarvelix::HASH_SUCCESS, "Final result");
        require(std::memcmp(digest, expected, length_bytes) == 0, "digest", backend.name);
    }

    // Each lane backend with as many lanes as the input asks for, every lane on the message, in
    // the same two calls: each must end where the single chain does.
    for (const tarvelix::LaneBackend& lanes : tarvelix::available_lane_backends()) {
        const std::size_t lane_count = 1 + shape % lanes.max_lanes;
        std::vector<HashState> records(lane_count, fresh(hashbitlen));
        std::vector<HashState*> states;
        for (auto& record : records)
            states.push_back(&record);
        std::vector<const std::uint8_t*> starts(lane_count, msg);
        lanes.compress_lanes(states.data(), starts.data(), lane_count, first);
        std::fill(starts.begin(), starts.end(), msg + first * length_bytes);
        lanes.compress_lanes(states.data(), starts.data(), lane_count, block_count - first);
        for (const HashState& record : records) {
            require(std::equal(record.outwords, record.outwords + n, chain_only.out), "outwords",
                    lanes.name);
            require(record.chainwords[0] == chain_only.chain, "chain word", lanes.name);
        }
    }
    return 0;
}
