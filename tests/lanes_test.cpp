// Every lane backend against the reference, for every lane count, and the many-record operations
// built on them against one record at a time: the same records, byte for byte, and the same
// digests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tarvelix_internal.h"
#include "test_support.h"

namespace tarvelix {
namespace {

using testing::bytes_equal;
using testing::random_bytes;
using testing::random_record;

constexpr Backend kReference{"reference", compress_blocks_reference};
constexpr int kLengths[] = {224, 256, 384, 512};

// Each lane backend built into the library, with whether this processor can run it.
struct Candidate {
    LaneBackend backend;
    bool runs_here;
};

std::vector<Candidate> candidates() {
    std::vector<Candidate> list{
        {{"portable", kPortableLanes, compress_lanes_portable, nullptr}, true}};
#if defined(__x86_64__)
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("gfni");
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                        __builtin_cpu_supports("avx512vl") &&
                        __builtin_cpu_supports("avx512vbmi") &&
                        __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("gfni");
    list.push_back({{"avx2", kAvx2Lanes, compress_lanes_avx2, finish_lanes_avx2}, avx2});
    list.push_back({{"avx512", kAvx512Lanes, compress_lanes_avx512, finish_lanes_avx512}, avx512});
#endif
    return list;
}

void PrintTo(const Candidate& candidate, std::ostream* out) {
    *out << candidate.backend.name;
}

class LaneTest : public ::testing::TestWithParam<Candidate> {
  protected:
    void SetUp() override {
        if (!GetParam().runs_here)
            GTEST_SKIP() << "this processor lacks " << GetParam().backend.name;
    }
    const LaneBackend& lanes() const { return GetParam().backend; }
};

// Each lane starts from a record of its own (a different chaining word) and reads a buffer of
// its own; every lane count from one to the backend's most, and block counts that end a group
// of words anywhere.
TEST_P(LaneTest, EveryLaneCountLeavesEachRecordAsTheReferenceDoes) {
    std::mt19937 rng(21);
    for (const int hashbitlen : kLengths) {
        const auto length_bytes = static_cast<std::size_t>(hashbitlen / 8);
        for (std::size_t lane_count = 1; lane_count <= lanes().max_lanes; ++lane_count) {
            for (const std::size_t blocks :
                 {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4} + rng() % 37}) {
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
                lanes().compress_lanes(states.data(), data.data(), lane_count, blocks);
                for (std::size_t l = 0; l < lane_count; ++l)
                    ASSERT_TRUE(bytes_equal(expected[l], actual[l]))
                        << hashbitlen << " bits, lane " << l << " of " << lane_count << ", "
                        << blocks << " blocks";
            }
        }
    }
}

// The closing rounds compress each record's own block.
TEST_P(LaneTest, CompressesTheRecordsOwnBlocks) {
    std::mt19937 rng(22);
    for (const int hashbitlen : kLengths) {
        const std::size_t lane_count = lanes().max_lanes;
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
        lanes().compress_lanes(states.data(), data.data(), lane_count, 1);
        for (std::size_t l = 0; l < lane_count; ++l)
            ASSERT_TRUE(bytes_equal(expected[l], actual[l])) << hashbitlen << " bits, lane " << l;
    }
}

// A set of records fed piece by piece, as a tool reading many files feeds them: pieces of
// random sizes (inside a block, across blocks, empty), records that join later and leave early,
// all four lengths mixed in one call; each record must match one fed by Update alone after
// every call, and the digests must match Final's.
TEST_P(LaneTest, ManyRecordsFedInPiecesMatchUpdateAndFinal) {
    std::mt19937 rng(23);
    const Backend single = available_backends().back();
    constexpr std::size_t kRecords = 150;
    std::vector<std::vector<std::uint8_t>> messages;
    std::vector<HashState> expected(kRecords), actual(kRecords);
    std::vector<std::size_t> fed(kRecords, 0);
    for (std::size_t r = 0; r < kRecords; ++r) {
        const int hashbitlen = kLengths[r % 4 == 3 ? rng() % 4 : 1];
        // Mostly short, some of many blocks, a few empty.
        const std::size_t size = r % 10 == 0 ? 0 : r % 7 == 0 ? rng() % 20000 : rng() % 300;
        messages.push_back(random_bytes(rng, size));
        ASSERT_EQ(Init(&expected[r], hashbitlen), HASH_SUCCESS);
        ASSERT_EQ(Init(&actual[r], hashbitlen), HASH_SUCCESS);
    }
    const std::uint8_t nothing = 0;
    for (int call = 0; call < 40; ++call) {
        std::vector<Feed> feeds;
        for (std::size_t r = 0; r < kRecords; ++r) {
            const std::size_t left = messages[r].size() - fed[r];
            if (rng() % 3 == 0) continue;  // no data for this record this time
            std::size_t piece = rng() % 4 == 0 ? left : std::min<std::size_t>(left, rng() % 700);
            if (call == 39) piece = left;
            const std::uint8_t* data = messages[r].data() + fed[r];
            if (left == 0) data = &nothing;
            ASSERT_EQ(
                update_with(kReference, &expected[r], data, static_cast<std::uint32_t>(8 * piece)),
                HASH_SUCCESS);
            feeds.push_back({&actual[r], data, piece});
            fed[r] += piece;
        }
        std::shuffle(feeds.begin(), feeds.end(), rng);
        ASSERT_EQ(update_many_with(lanes(), single, feeds), HASH_SUCCESS);
        for (std::size_t r = 0; r < kRecords; ++r)
            ASSERT_TRUE(testing::same_record(expected[r], actual[r]))
                << "record " << r << " after call " << call;
    }
    for (std::size_t r = 0; r < kRecords; ++r)
        ASSERT_EQ(fed[r], messages[r].size());

    std::vector<std::uint8_t> expected_digests(64 * kRecords), actual_digests(64 * kRecords, 0);
    std::vector<Finish> finishes;
    for (std::size_t r = 0; r < kRecords; ++r) {
        ASSERT_EQ(final_with(kReference, &expected[r], expected_digests.data() + 64 * r),
                  HASH_SUCCESS);
        finishes.push_back({&actual[r], actual_digests.data() + 64 * r});
    }
    std::shuffle(finishes.begin(), finishes.end(), rng);
    ASSERT_EQ(final_many_with(lanes(), single, finishes), HASH_SUCCESS);
    for (std::size_t r = 0; r < kRecords; ++r) {
        const auto digest_bytes = static_cast<std::size_t>(expected[r].hashbitlen / 8);
        ASSERT_EQ(testing::hex({actual_digests.data() + 64 * r, digest_bytes}),
                  testing::hex({expected_digests.data() + 64 * r, digest_bytes}))
            << "record " << r << ", " << messages[r].size() << " bytes";
        ASSERT_TRUE(testing::same_record(expected[r], actual[r])) << "record " << r;
    }
}

// The padding block is decided per record: a message ending on a block boundary has none, so a
// set mixing the two must keep each lane's own choice.
TEST_P(LaneTest, FinalKeepsEachRecordsPaddingChoice) {
    std::mt19937 rng(24);
    const Backend single = available_backends().back();
    for (const int hashbitlen : kLengths) {
        const auto length_bytes = static_cast<std::size_t>(hashbitlen / 8);
        std::vector<HashState> expected(lanes().max_lanes + 3), actual;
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
        ASSERT_EQ(final_many_with(lanes(), single, finishes), HASH_SUCCESS);
        for (std::size_t r = 0; r < expected.size(); ++r) {
            ASSERT_EQ(testing::hex({actual_digests.data() + 64 * r, length_bytes}),
                      testing::hex({expected_digests.data() + 64 * r, length_bytes}))
                << hashbitlen << " bits, record " << r;
            ASSERT_TRUE(testing::same_record(expected[r], actual[r]));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Compiled, LaneTest, ::testing::ValuesIn(candidates()),
                         [](const ::testing::TestParamInfo<Candidate>& param_info) {
                             return std::string(param_info.param.backend.name);
                         });

// Refusals as Update and Final refuse: the refused record unchanged, every other one done.
TEST(ManyRecords, RefusedEntriesLeaveTheirRecordsAndTheOthersAreDone) {
    std::uint8_t data[100] = {1, 2, 3};
    HashState odd, good, null_data, expected_good;
    ASSERT_EQ(Init(&odd, 256), HASH_SUCCESS);
    ASSERT_EQ(Update(&odd, data, 13), HASH_SUCCESS);  // ends inside a byte
    ASSERT_EQ(Init(&good, 256), HASH_SUCCESS);
    ASSERT_EQ(Init(&null_data, 256), HASH_SUCCESS);
    expected_good = good;
    ASSERT_EQ(Update(&expected_good, data, 8 * sizeof data), HASH_SUCCESS);
    const HashState odd_before = odd, null_before = null_data;

    const Feed feeds[] = {{&odd, data, 10}, {&good, data, sizeof data}, {&null_data, nullptr, 0}};
    EXPECT_EQ(update_many(feeds), HASH_FAIL);
    EXPECT_EQ(std::memcmp(&odd, &odd_before, sizeof odd), 0);
    EXPECT_EQ(std::memcmp(&null_data, &null_before, sizeof null_data), 0);
    EXPECT_TRUE(testing::same_record(good, expected_good));

    std::uint8_t digest[32], expected_digest[32];
    ASSERT_EQ(Final(&expected_good, expected_digest), HASH_SUCCESS);
    const HashState null_before_final = null_data;
    const Finish finishes[] = {{&null_data, nullptr}, {&good, digest}};
    EXPECT_EQ(final_many(finishes), HASH_FAIL);
    EXPECT_EQ(std::memcmp(&null_data, &null_before_final, sizeof null_data), 0);
    EXPECT_EQ(testing::hex(digest), testing::hex(expected_digest));
}

// Whole messages of one length, mixed sizes, against one-at-a-time digests; the C form too.
TEST(HashMany, SameDigestsAsOneAtATime) {
    std::mt19937 rng(25);
    for (const int hashbitlen : kLengths) {
        const auto digest_bytes = static_cast<std::size_t>(hashbitlen / 8);
        std::vector<std::vector<std::uint8_t>> messages;
        for (std::size_t i = 0; i < 300; ++i)
            messages.push_back(random_bytes(rng, i < 70 ? i : rng() % 3000));
        std::vector<std::span<const std::uint8_t>> spans(messages.begin(), messages.end());
        std::vector<std::uint8_t> digests(messages.size() * digest_bytes);
        ASSERT_EQ(hash_many(hashbitlen, spans, digests), HASH_SUCCESS);

        std::vector<const std::uint8_t*> pointers;
        std::vector<std::size_t> lengths;
        for (const auto& message : messages) {
            pointers.push_back(message.empty() ? nullptr : message.data());
            lengths.push_back(message.size());
        }
        std::vector<std::uint8_t> c_digests(digests.size());
        ASSERT_EQ(tarvelix_hash_many(hashbitlen, pointers.data(), lengths.data(), messages.size(),
                                     c_digests.data()),
                  0);
        for (std::size_t i = 0; i < messages.size(); ++i) {
            const std::string expected = testing::digest_hex(
                hashbitlen, messages[i], static_cast<std::uint32_t>(8 * messages[i].size()));
            ASSERT_EQ(testing::hex({digests.data() + i * digest_bytes, digest_bytes}), expected)
                << hashbitlen << " bits, message " << i;
            ASSERT_EQ(testing::hex({c_digests.data() + i * digest_bytes, digest_bytes}), expected)
                << hashbitlen << " bits, message " << i << ", C form";
        }
    }
}

TEST(HashMany, RefusesBadLengthsAndShortOutputWritingNothing) {
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    const std::span<const std::uint8_t> messages[] = {abc, abc};
    std::vector<std::uint8_t> digests(64, 0xA5);
    const std::vector<std::uint8_t> untouched = digests;
    EXPECT_EQ(hash_many(100, messages, digests), HASH_BAD_HASHLEN);
    EXPECT_EQ(hash_many(512, messages, digests), HASH_FAIL);  // room for one digest only
    const std::span<const std::uint8_t> null_message[] = {
        {static_cast<const std::uint8_t*>(nullptr), 0}, {abc, 3}};
    EXPECT_EQ(hash_many(256, null_message, std::span(digests).first(31)), HASH_FAIL);
    EXPECT_EQ(digests, untouched);
    const std::uint8_t* pointers[] = {nullptr};
    const std::size_t lengths[] = {1};
    EXPECT_EQ(tarvelix_hash_many(256, pointers, lengths, 1, digests.data()), HASH_FAIL);
    EXPECT_EQ(digests, untouched);
    EXPECT_EQ(hash_many(256, null_message, digests), HASH_SUCCESS);
    EXPECT_EQ(testing::hex(std::span(digests).subspan(32, 32)),
              "99C9B9744FC81C819B0A1813CD8940FED69DB5B14CFA07F0BA591DFC3C02E872");
}

TEST(Dispatch, ListsThePortableLanesFirst) {
    const auto lanes = available_lane_backends();
    ASSERT_GE(lanes.size(), 1u);
    EXPECT_EQ(lanes.front().compress_lanes, compress_lanes_portable);
    for (const LaneBackend& backend : lanes)
        EXPECT_LE(backend.max_lanes, kMaxLanes) << backend.name;
    EXPECT_EQ(available_lane_backends().data(), lanes.data());
}

}  // namespace
}  // namespace tarvelix
