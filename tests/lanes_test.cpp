// SPDX-License-Identifier: MIT
// The many-record operations as the public interface offers them: refusals, and whole messages
// against one at a time. Each backend beneath them is tested in backend_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tarvelix_internal.h"
#include "test_helpers_internal.h"

namespace tarvelix {
namespace {

using testing::kDigestLengths;
using testing::random_bytes;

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

    const Feed feeds[] = {{&odd, data, 10}, {&good, data, sizeof data}, {&null_data, nullptr, 5}};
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
    // The fixed seed repeats the same sequence on each run. The generator is not reseeded per
    // digest length, so later lengths draw further along it.
    std::mt19937 rng(25);
    for (const int hashbitlen : kDigestLengths) {
        const auto digest_bytes = static_cast<std::size_t>(hashbitlen / 8);
        std::vector<std::vector<std::uint8_t>> messages;
        // The first 70 messages cover each size from 0 to 69 bytes, and the other 230 have sizes
        // from 0 to 2999.
        for (std::size_t i = 0; i < 300; ++i)
            messages.push_back(random_bytes(rng, i < 70 ? i : rng() % 3000));
        // The spans only view the vectors, so messages must stay unchanged while they are in use.
        std::vector<std::span<const std::uint8_t>> spans(messages.begin(), messages.end());
        // Digests lie end to end in message order: at 256 bits, message 2 starts at byte 2 * 32 =
        // 64.
        std::vector<std::uint8_t> digests(messages.size() * digest_bytes);
        ASSERT_EQ(hash_many(hashbitlen, spans, digests), HASH_SUCCESS);

        std::vector<const std::uint8_t*> pointers;
        std::vector<std::size_t> lengths;
        for (const auto& message : messages) {
            // An empty message goes in as a null pointer with length 0, which the C form must
            // accept.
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
    // The 0xA5 fill makes a stray write show. 64 bytes hold two 256-bit digests, but two 512-bit
    // ones need 128.
    std::vector<std::uint8_t> digests(64, 0xA5);
    const std::vector<std::uint8_t> untouched = digests;
    EXPECT_EQ(hash_many(100, messages, digests), HASH_BAD_HASHLEN);
    EXPECT_EQ(hash_many(512, messages, digests), HASH_FAIL);  // room for one digest only
    const std::span<const std::uint8_t> null_message[] = {
        {static_cast<const std::uint8_t*>(nullptr), 0}, {abc, 3}};
    EXPECT_EQ(hash_many(256, null_message, std::span(digests).first(31)), HASH_FAIL);
    EXPECT_EQ(digests, untouched);
    // Null with a nonzero length is refused, unlike the empty null message above.
    const std::uint8_t* pointers[] = {nullptr};
    const std::size_t lengths[] = {1};
    EXPECT_EQ(tarvelix_hash_many(256, pointers, lengths, 1, digests.data()), HASH_FAIL);
    EXPECT_EQ(digests, untouched);
    // The same messages pass once all 64 bytes are offered, so the earlier refusal was about room.
    EXPECT_EQ(hash_many(256, null_message, digests), HASH_SUCCESS);
    // The digest of abc sits in the second 32 bytes, as the empty message takes the first slot.
    EXPECT_EQ(testing::hex(std::span(digests).subspan(32, 32)),
              "99C9B9744FC81C819B0A1813CD8940FED69DB5B14CFA07F0BA591DFC3C02E872");
}

}  // namespace
}  // namespace tarvelix
