// SPDX-License-Identifier: MIT
// Final: known answers, the padding rule, the length block, and a bit-level model of the whole
// hash to check messages of every length against.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "known_answers.h"
#include "tarvelix_internal.h"
#include "test_helpers_internal.h"

namespace tarvelix {
namespace {

using testing::digest_hex;

TEST(Final, KnownAnswers) {
    for (const auto& answer : testing::kKnownAnswers) {
        EXPECT_EQ(digest_hex(answer.bits, answer.message), answer.upper_hex)
            << '"' << answer.message << "\" " << answer.bits;
    }
}

TEST(Final, EmptyMessageWithAndWithoutAnUpdate) {
    for (const int hashbitlen : testing::kDigestLengths) {
        HashState state;
        std::uint8_t digest[64];
        ASSERT_EQ(Init(&state, hashbitlen), HASH_SUCCESS);
        ASSERT_EQ(Final(&state, digest), HASH_SUCCESS);
        EXPECT_EQ(testing::hex({digest, static_cast<std::size_t>(hashbitlen / 8)}),
                  digest_hex(hashbitlen, ""));
    }
}

TEST(Final, NullOutputIsRefusedAndChangesNothing) {
    HashState state;
    ASSERT_EQ(Init(&state, 384), HASH_SUCCESS);
    const std::uint8_t data[] = {'a', 'b', 'c'};
    ASSERT_EQ(Update(&state, data, 24), HASH_SUCCESS);
    const HashState before = state;
    EXPECT_EQ(Final(&state, nullptr), HASH_FAIL);
    EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0);
}

TEST(PadBlock, OneBitRightAfterTheMessageThenZeros) {
    const std::uint8_t pending[4] = {0xFF, 0x12, 0x34, 0xC0};
    const struct {
        std::uint32_t bits;
        std::vector<std::uint8_t> expected;
    } cases[] = {
        {0, {0x80, 0, 0, 0, 0, 0, 0, 0}},
        {3, {0xF0, 0, 0, 0, 0, 0, 0, 0}},  // given as 0xFF, only the three high bits count
        {8, {0xFF, 0x80, 0, 0, 0, 0, 0, 0}},
        {24, {0xFF, 0x12, 0x34, 0x80, 0, 0, 0, 0}},
        {26, {0xFF, 0x12, 0x34, 0xE0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // The pending copy holds only valid bits: a partial byte's low bits are zero.
        std::uint8_t valid[4] = {};
        CopyBits(valid, 0, pending, c.bits);
        std::vector<std::uint8_t> block(8, 0);
        PadBlock(block.data(), valid, c.bits, 8);
        EXPECT_EQ(block, c.expected) << c.bits << " bits";
    }
}

std::string model_digest(int hashbitlen, const std::vector<std::uint8_t>& message,
                         std::uint32_t bits) {
    testing::Model model{static_cast<std::size_t>(hashbitlen / 8)};
    std::uint8_t digest[64];
    const std::uint8_t nothing = 0;
    model.digest(message.empty() ? &nothing : message.data(), bits, digest);
    return testing::hex({digest, model.length_bytes});
}

TEST(Final, AgreesWithThePlainModelAtEveryLength) {
    std::mt19937 rng(11);
    for (const int hashbitlen : testing::kDigestLengths) {
        for (std::uint32_t bits = 0; bits <= 5 * static_cast<std::uint32_t>(hashbitlen) + 9;
             ++bits) {
            const auto message = testing::random_bytes(rng, (bits + 7) / 8);
            ASSERT_EQ(digest_hex(hashbitlen, message, bits),
                      model_digest(hashbitlen, message, bits))
                << hashbitlen << " bits of digest, " << bits << " bits of message";
        }
    }
}

// For 224 bits the 112-byte message fills exactly four blocks: no padding block is added.
TEST(Final, MessageEndingOnABlockBoundaryGetsNoPaddingBlock) {
    const auto message = testing::bytes_of(
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
        "lmnopqrsmnopqrstnopqrstu");
    HashState state;
    ASSERT_EQ(Init(&state, 224), HASH_SUCCESS);
    ASSERT_EQ(Update(&state, message.data(), 896), HASH_SUCCESS);
    EXPECT_EQ(state.pendingbits, 0u);
    ASSERT_NE(state.outwords[0], 0u);
    EXPECT_EQ(digest_hex(224, message, 896), model_digest(224, message, 896));
}

}  // namespace
}  // namespace tarvelix
