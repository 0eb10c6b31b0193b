// SPDX-License-Identifier: MIT
// MixWord, its shuffle and Compress.
#include <gtest/gtest.h>

#include <random>

#include "tarvelix_internal.h"
#include "test_helpers_internal.h"

namespace tarvelix {
namespace {

// Checks the mixing steps from the smallest up: MixWord against fixed values, shuffle against a
// slow bit-by-bit model, and Compress on a state that Init has prepared. The Compress tests go
// round Update: they fill state.block by hand or leave it as Init made it, then read chainwords
// and outwords directly. For a digest of n 32-bit words they look at n output words and n + 1
// chaining words.
TEST(MixWord, WorkedValues) {
    const struct {
        std::uint32_t in, out;
    } cases[] = {
        {0, 0},          {1, 6}, {0x00010000, 0x14}, {0x8000, 0x80000000}, {0x80000000, 0x04C11DB7},
        {0xFFFFFFFF, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MixWord(c.in), c.out) << std::hex << c.in;
}

// The shuffle by its definition: bit k of the low half to bit 2k, of the high half to 2k + 1.
std::uint32_t interleave_halves(std::uint32_t x) {
    std::uint32_t r = 0;
    for (unsigned k = 0; k < 16; ++k) {
        // For x = 0x00010001 the round k = 0 sets bit 0 from the low half here and bit 1 from the
        // high half below, giving 3.
        r |= ((x >> k) & 1u) << (2 * k);
        r |= ((x >> (16 + k)) & 1u) << (2 * k + 1);
    }
    return r;
}

TEST(Shuffle, InterleavesTheHalves) {
    EXPECT_EQ(shuffle(0xFFFF0000u), 0xAAAAAAAAu);  // ones at the odd positions
    EXPECT_EQ(shuffle(0x0000FFFFu), 0x55555555u);  // ones at the even positions
    // The fixed seed gives the same words in each run, so a failure can be repeated.
    std::mt19937 rng(1);
    for (int i = 0; i < 10000; ++i) {
        const std::uint32_t x = testing::random_word(rng);
        ASSERT_EQ(shuffle(x), interleave_halves(x)) << std::hex << x;
    }
}

class CompressTest : public ::testing::TestWithParam<int> {};

TEST_P(CompressTest, ZeroChainAndZeroBlockStayZero) {
    HashState state;
    ASSERT_EQ(Init(&state, GetParam()), HASH_SUCCESS);
    Compress(&state);
    const int n = GetParam() / 32;
    // The bound is inclusive because there is one chaining word more than output words: for 224
    // bits n is 7 and the indices run from 0 to 7.
    for (int i = 0; i <= n; ++i)
        EXPECT_EQ(state.chainwords[i], 0u);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(state.outwords[i], 0u);
}

TEST_P(CompressTest, SameBlockTwiceDiffersThroughTheChainingWord) {
    HashState state;
    ASSERT_EQ(Init(&state, GetParam()), HASH_SUCCESS);
    for (int i = 0; i < 64; ++i)
        state.block[i] = static_cast<std::uint8_t>(i + 1);
    // Kept to show that Compress leaves the block alone; otherwise the second call would not be
    // given the same input.
    const auto block_before = std::vector<std::uint8_t>(state.block, state.block + 64);
    Compress(&state);
    const std::vector<std::uint32_t> first(state.outwords, state.outwords + GetParam() / 32);
    // After a call the first and the last chaining word are equal, for 256 bits the words 0 and 8.
    EXPECT_EQ(state.chainwords[0], state.chainwords[GetParam() / 32]);
    Compress(&state);
    const std::vector<std::uint32_t> second(state.outwords, state.outwords + GetParam() / 32);
    EXPECT_NE(first, second);
    EXPECT_EQ(std::vector<std::uint8_t>(state.block, state.block + 64), block_before);
}

INSTANTIATE_TEST_SUITE_P(AllLengths, CompressTest, ::testing::ValuesIn(testing::kDigestLengths));

}  // namespace
}  // namespace tarvelix
