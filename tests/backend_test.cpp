// SPDX-License-Identifier: MIT
// Every compression backend against the reference, single-chain and lane backends as one suite
// (a single-chain backend is a lane backend of one lane): the same records after any run of
// blocks, the same records and digests through the operations built on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tarvelix_internal.h"
#include "test_helpers_internal.h"

namespace tarvelix {
namespace {

using testing::bytes_equal;
using testing::kDigestLengths;
using testing::random_bytes;
using testing::random_record;

constexpr Backend kReference{"reference", compress_blocks_reference};

// One backend of either kind, as dispatch lists it, with the operations each kind drives.
struct Candidate {
    std::string name;
    std::size_t max_lanes;
    bool runs_here;
    Backend single{"", nullptr};  // the single-chain backend, or none for a lane backend
    LaneBackend lanes{"", 0, nullptr, nullptr};

    bool is_single() const { return single.compress_blocks != nullptr; }

    void compress(HashState* const* states, const std::uint8_t* const* data, std::size_t lane_count,
                  std::size_t blocks) const {
        if (!is_single()) return lanes.compress_lanes(states, data, lane_count, blocks);
        for (std::size_t l = 0; l < lane_count; ++l)
            single.compress_blocks(states[l], data[l], blocks);
    }

    // A single-chain backend through update_with and final_with record by record; a lane
    // backend through the many-record operations, beside the chosen single-chain backend.
    HashReturn update(std::span<const Feed> feeds) const {
        if (!is_single()) return update_many_with(lanes, available_backends().back(), feeds);
        for (const Feed& feed : feeds)
            if (update_with(single, feed.state, feed.data,
                            static_cast<std::uint32_t>(8 * feed.bytes)) != HASH_SUCCESS)
                return HASH_FAIL;
        return HASH_SUCCESS;
    }
    HashReturn final(std::span<const Finish> finishes) const {
        if (!is_single()) return final_many_with(lanes, available_backends().back(), finishes);
        for (const Finish& finish : finishes)
            if (final_with(single, finish.state, finish.hashval) != HASH_SUCCESS) return HASH_FAIL;
        return HASH_SUCCESS;
    }
    // The last bits of a message that ends inside a byte, through the backend's own path.
    HashReturn update_bits(HashState* state, const std::uint8_t* data, std::uint32_t bits) const {
        return update_with(is_single() ? single : available_backends().back(), state, data, bits);
    }
};

std::vector<Candidate> candidates() {
    std::vector<Candidate> list;
    // The reference is the yardstick, not a candidate.
    // Those not built for this target are there too, and shown as skipped.
    for (const auto& [backend, runs_here] : built_backends())
        if (backend.compress_blocks != compress_blocks_reference)
            list.push_back({backend.name, 1, runs_here, backend});
    for (const auto& [backend, runs_here] : built_lane_backends())
        list.push_back({std::string(backend.name) + " lanes",
                        std::max<std::size_t>(backend.max_lanes, 1),
                        runs_here,
                        {"", nullptr},
                        backend});
    return list;
}

void PrintTo(const Candidate& candidate, std::ostream* out) {
    *out << candidate.name;
}

class BackendTest : public ::testing::TestWithParam<Candidate> {
  protected:
    void SetUp() override {
        if (!GetParam().runs_here)
            GTEST_SKIP() << GetParam().name << " does not run on this processor or target";
    }
    const Candidate& backend() const { return GetParam(); }
    // Enough trials for a backend of few lanes, one round for one of many.
    std::size_t repeats(std::size_t per_lane) const {
        return std::max<std::size_t>(1, per_lane / backend().max_lanes);
    }
};

// Each lane starts from a record of its own (a different chaining word) and reads a buffer of
// its own; every lane count from one to the backend's most, and block counts from none to many,
// short runs often (where the first and last block coincide or touch) and runs that end a group
// of words anywhere.
TEST_P(BackendTest, EveryLaneCountLeavesEachRecordAsTheReferenceDoes) {
    std::mt19937 rng(21);
    for (const int hashbitlen : kDigestLengths) {
        const auto length_bytes = static_cast<std::size_t>(hashbitlen / 8);
        for (std::size_t lane_count = 1; lane_count <= backend().max_lanes; ++lane_count) {
            for (std::size_t trial = 0; trial < 5 * repeats(60); ++trial) {
                const std::size_t blocks = trial % 5 < 4 ? trial % 5 : 4 + rng() % 66;
                std::vector<std::vector<std::uint8_t>> buffers;
                std::vector<HashState> expected, actual;
                for (std::size_t l = 0; l < lane_count; ++l) {
                    buffers.push_back(random_bytes(rng, blocks * length_bytes));
                    expected.push_back(random_record(rng, hashbitlen));
                }
                actual = expected;
                std::vector<HashState*> states;
                std::vector<const std::uint8_t*> data;
                for (std::size_t l = 0; l < lane_count; ++l) {
                    compress_blocks_reference(&expected[l], buffers[l].data(), blocks);
                    states.push_back(&actual[l]);
                    data.push_back(buffers[l].data());
                }
                backend().compress(states.data(), data.data(), lane_count, blocks);
                for (std::size_t l = 0; l < lane_count; ++l)
                    ASSERT_TRUE(bytes_equal(expected[l], actual[l]))
                        << hashbitlen << " bits, lane " << l << " of " << lane_count << ", "
                        << blocks << " blocks";
            }
        }
    }
}

// Final and the pending path compress the records' own blocks.
TEST_P(BackendTest, CompressesTheRecordsOwnBlocks) {
    std::mt19937 rng(22);
    for (const int hashbitlen : kDigestLengths) {
        for (std::size_t trial = 0; trial < repeats(50); ++trial) {
            const std::size_t lane_count = backend().max_lanes;
            std::vector<HashState> expected, actual;
            for (std::size_t l = 0; l < lane_count; ++l)
                expected.push_back(random_record(rng, hashbitlen));
            actual = expected;
            std::vector<HashState*> states;
            std::vector<const std::uint8_t*> data;
            for (std::size_t l = 0; l < lane_count; ++l) {
                Compress(&expected[l]);
                states.push_back(&actual[l]);
                data.push_back(actual[l].block);
            }
            backend().compress(states.data(), data.data(), lane_count, 1);
            for (std::size_t l = 0; l < lane_count; ++l)
                ASSERT_TRUE(bytes_equal(expected[l], actual[l]))
                    << hashbitlen << " bits, lane " << l;
        }
    }
}

// A set of records fed piece by piece, as a tool reading many files feeds them: pieces of
// random sizes (inside a block, across blocks, empty), records that join later and leave early,
// all four lengths mixed in one call, some messages ending inside a byte; each record must match
// one fed to the reference after every call, and the digests must match its.
TEST_P(BackendTest, RecordsFedInPiecesMatchTheReference) {
    std::mt19937 rng(23);
    constexpr std::size_t kRecords = 150;
    std::vector<std::vector<std::uint8_t>> messages;
    std::vector<HashState> expected(kRecords), actual(kRecords);
    std::vector<std::size_t> fed(kRecords, 0);
    for (std::size_t r = 0; r < kRecords; ++r) {
        const int hashbitlen = kDigestLengths[r % 4 == 3 ? rng() % 4 : 1];
        // Mostly short, some of many blocks, a few empty; one byte more for the last bits.
        const std::size_t size = r % 10 == 0 ? 0 : r % 7 == 0 ? rng() % 20000 : rng() % 300;
        messages.push_back(random_bytes(rng, size + 1));
        ASSERT_EQ(Init(&expected[r], hashbitlen), HASH_SUCCESS);
        ASSERT_EQ(Init(&actual[r], hashbitlen), HASH_SUCCESS);
    }
    const std::uint8_t nothing = 0;
    for (int call = 0; call < 40; ++call) {
        std::vector<Feed> feeds;
        for (std::size_t r = 0; r < kRecords; ++r) {
            const std::size_t left = messages[r].size() - 1 - fed[r];
            if (rng() % 3 == 0 && call < 39) continue;  // no data for this record this time
            std::size_t piece = rng() % 4 == 0 ? left : std::min<std::size_t>(left, rng() % 700);
            if (call == 39) piece = left;
            const std::uint8_t* data = left == 0 ? &nothing : messages[r].data() + fed[r];
            ASSERT_EQ(
                update_with(kReference, &expected[r], data, static_cast<std::uint32_t>(8 * piece)),
                HASH_SUCCESS);
            feeds.push_back({&actual[r], data, piece});
            fed[r] += piece;
        }
        std::shuffle(feeds.begin(), feeds.end(), rng);
        ASSERT_EQ(backend().update(feeds), HASH_SUCCESS);
        for (std::size_t r = 0; r < kRecords; ++r)
            ASSERT_TRUE(testing::same_record(expected[r], actual[r]))
                << "record " << r << " after call " << call;
    }
    for (std::size_t r = 0; r < kRecords; r += 3) {
        const std::uint32_t bits = 1 + static_cast<std::uint32_t>(r % 7);
        const std::uint8_t* last = messages[r].data() + fed[r];
        ASSERT_EQ(update_with(kReference, &expected[r], last, bits), HASH_SUCCESS);
        ASSERT_EQ(backend().update_bits(&actual[r], last, bits), HASH_SUCCESS);
    }

    std::vector<std::uint8_t> expected_digests(64 * kRecords), actual_digests(64 * kRecords, 0);
    std::vector<Finish> finishes;
    for (std::size_t r = 0; r < kRecords; ++r) {
        ASSERT_EQ(final_with(kReference, &expected[r], expected_digests.data() + 64 * r),
                  HASH_SUCCESS);
        finishes.push_back({&actual[r], actual_digests.data() + 64 * r});
    }
    std::shuffle(finishes.begin(), finishes.end(), rng);
    ASSERT_EQ(backend().final(finishes), HASH_SUCCESS);
    for (std::size_t r = 0; r < kRecords; ++r) {
        const auto digest_bytes = static_cast<std::size_t>(expected[r].hashbitlen / 8);
        ASSERT_EQ(testing::hex({actual_digests.data() + 64 * r, digest_bytes}),
                  testing::hex({expected_digests.data() + 64 * r, digest_bytes}))
            << "record " << r << ", " << messages[r].size() - 1 << " bytes";
        ASSERT_TRUE(testing::same_record(expected[r], actual[r])) << "record " << r;
    }
}

// The padding block is decided per record: a message ending on a block boundary has none, so a
// set mixing the two must keep each lane's own choice.
TEST_P(BackendTest, FinalKeepsEachRecordsPaddingChoice) {
    std::mt19937 rng(24);
    for (const int hashbitlen : kDigestLengths) {
        const auto length_bytes = static_cast<std::size_t>(hashbitlen / 8);
        std::vector<HashState> expected(std::max<std::size_t>(backend().max_lanes + 3, 12)), actual;
        std::vector<std::uint8_t> expected_digests(64 * expected.size());
        for (std::size_t r = 0; r < expected.size(); ++r) {
            const std::size_t size = r % 2 == 0 ? length_bytes * (r % 5) : rng() % 200;
            const auto message = random_bytes(rng, size + 1);
            ASSERT_EQ(Init(&expected[r], hashbitlen), HASH_SUCCESS);
            const std::uint32_t bits = static_cast<std::uint32_t>(8 * size) + (r % 3 == 1 ? 5 : 0);
            ASSERT_EQ(Update(&expected[r], message.data(), bits), HASH_SUCCESS);
        }
        actual = expected;
        std::vector<std::uint8_t> actual_digests(expected_digests.size());
        std::vector<Finish> finishes;
        for (std::size_t r = 0; r < expected.size(); ++r) {
            ASSERT_EQ(final_with(kReference, &expected[r], expected_digests.data() + 64 * r),
                      HASH_SUCCESS);
            finishes.push_back({&actual[r], actual_digests.data() + 64 * r});
        }
        ASSERT_EQ(backend().final(finishes), HASH_SUCCESS);
        for (std::size_t r = 0; r < expected.size(); ++r) {
            ASSERT_EQ(testing::hex({actual_digests.data() + 64 * r, length_bytes}),
                      testing::hex({expected_digests.data() + 64 * r, length_bytes}))
                << hashbitlen << " bits, record " << r;
            ASSERT_TRUE(testing::same_record(expected[r], actual[r]));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Compiled, BackendTest, ::testing::ValuesIn(candidates()),
                         [](const ::testing::TestParamInfo<Candidate>& param_info) {
                             std::string name = param_info.param.name;
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char c) {
                                     return std::isalnum(static_cast<unsigned char>(c)) == 0;
                                 },
                                 '_');
                             return name;
                         });

// What dispatch offers must run: a backend it calls runnable whose instructions this processor
// lacks would end the first program that hashes with an illegal instruction. The compiler's own
// account of the processor (which asks the system about the vector registers too) is the
// second opinion here. TARVELIX_BACKENDS, when set, narrows what runs to the backends it names.
TEST(Dispatch, OffersOnlyWhatRunsHereWithTheReferenceFirst) {
    const char* narrowed = std::getenv("TARVELIX_BACKENDS");
    [[maybe_unused]] const auto named = [&](const char* name) {
        return narrowed == nullptr || names_backend(narrowed, name);
    };
    std::vector<std::string> runnable;
    for (const auto& [backend, runs_here] : built_backends()) {
        if (runs_here) runnable.push_back(backend.name);
        if (backend.compress_blocks == nullptr) {
            EXPECT_FALSE(runs_here) << backend.name;
        }
    }
    for (const auto& [backend, runs_here] : built_lane_backends()) {
        if (runs_here) runnable.push_back(std::string(backend.name) + " lanes");
        if (backend.compress_lanes == nullptr) {
            EXPECT_FALSE(runs_here) << backend.name;
        }
        EXPECT_LE(backend.max_lanes, kMaxLanes) << backend.name;
    }
#if defined(__x86_64__)
    const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    const bool avx2_gfni = avx2 && __builtin_cpu_supports("gfni");
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                        __builtin_cpu_supports("avx512vl") &&
                        __builtin_cpu_supports("avx512vbmi") &&
                        __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("gfni");
    const struct {
        const char* backend;
        bool processor_has_it;
    } needs[] = {{"bmi2", __builtin_cpu_supports("bmi2") != 0},
                 {"avx2-pshufb", avx2},
                 {"avx2-gfni", avx2_gfni},
                 {"avx512", avx512}};
    for (const auto& need : needs) {
        const std::string shown =
            std::string(need.backend) + (need.backend[0] == 'a' ? " lanes" : "");
        const bool claimed = std::find(runnable.begin(), runnable.end(), shown) != runnable.end();
        EXPECT_EQ(claimed, need.processor_has_it && named(need.backend)) << need.backend;
    }
#endif
#if defined(__aarch64__) && defined(__ARM_NEON) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The compiler was told to target NEON, so the processor the tests run on has it.
    EXPECT_EQ(std::find(runnable.begin(), runnable.end(), "neon lanes") != runnable.end(),
              named("neon"));
#endif
    // Every backend offered is built and runs here; the known-answer checker takes the first
    // as the plain transcription of the hash, and "one by one" is always there.
    const auto offered = available_backends();
    ASSERT_FALSE(offered.empty());
    EXPECT_EQ(offered.front().compress_blocks, compress_blocks_reference);
    for (const Backend& backend : offered)
        EXPECT_NE(std::find(runnable.begin(), runnable.end(), backend.name), runnable.end())
            << backend.name;
    const auto offered_lanes = available_lane_backends();
    ASSERT_FALSE(offered_lanes.empty());
    EXPECT_STREQ(offered_lanes.front().name, "one by one");
    for (const LaneBackend& backend : offered_lanes)
        EXPECT_NE(std::find(runnable.begin(), runnable.end(), std::string(backend.name) + " lanes"),
                  runnable.end())
            << backend.name;
}

// The narrowing list is names separated by commas, matched whole.
TEST(Dispatch, NarrowingListMatchesWholeNames) {
    const struct {
        const char* list;
        const char* name;
        bool named;
    } cases[] = {
        {"avx2-pshufb", "avx2-pshufb", true},
        {"portable,avx2-pshufb", "avx2-pshufb", true},
        {"portable,avx2-pshufb", "portable", true},
        {"avx2-pshufb", "avx2", false},
        {"avx2", "avx2-pshufb", false},
        {"", "portable", false},
        {",portable,", "portable", true},
        {"portable", "", false},
        {"bmi2,,avx512", "avx512", true},
        {"avx512 ", "avx512", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names_backend(c.list, c.name), c.named) << '"' << c.list << "\" " << c.name;
}

}  // namespace
}  // namespace tarvelix
