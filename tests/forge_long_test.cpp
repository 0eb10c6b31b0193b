// SPDX-License-Identifier: MIT
// The attacks where they take seconds: MixWord inverted on all 2^32 words, and the 224-bit
// search over the one word that walking back the closing rounds leaves unknown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "forge.h"
#include "tarvelix_internal.h"
#include "test_helpers_internal.h"

namespace tarvelix::forge {
namespace {

TEST(MixWordInverse, UndoesMixWordOnAllWords) {
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<std::uint64_t> wrong{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            std::uint64_t mine = 0;
            for (std::uint64_t x = t; x < (std::uint64_t{1} << 32); x += threads) {
                const auto w = static_cast<std::uint32_t>(x);
                mine += mix_word_inverse(MixWord(w)) != w;
            }
            wrong += mine;
        });
    }
    for (auto& thread : pool)
        thread.join();
    EXPECT_EQ(wrong, 0u);
}

// A message of 2^32 bits or more leaves the 224-bit walk a word short; the search finds it.
// The preimage is written here as the core sees it: zeros, then the forged tail.
TEST(Preimage224, SearchesTheLostWordForCountsOf32BitsOrMore) {
    std::mt19937 rng(21);
    const ChainEnd end{testing::random_word(rng), (std::uint64_t{1} << 32) + 8 * 13};
    const auto digest = digest_of(end, 224);
    const Recovery recovery = recover(digest, 224);
    ASSERT_TRUE(recovery.end) << recovery.proof;
    EXPECT_TRUE(recovery.searched);
    EXPECT_EQ(digest_of(*recovery.end, 224), digest);
    const auto tail = preimage(*recovery.end, 224);
    ASSERT_TRUE(tail);
    HashState state;
    Init(&state, 224);
    const std::vector<std::uint8_t> zeros(std::size_t{1} << 20, 0);
    std::uint64_t left = 4 * tail->first_word;
    while (left > 0) {
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        Update(&state, zeros.data(), static_cast<std::uint32_t>(8 * piece));
        left -= piece;
    }
    Update(&state, tail->bytes.data(), static_cast<std::uint32_t>(8 * tail->bytes.size()));
    std::uint8_t out[28];
    Final(&state, out);
    EXPECT_EQ(testing::hex(out), testing::hex(digest));
}

TEST(Preimage224, RandomDigestsHaveNoPreimage) {
    std::mt19937 rng(22);
    for (int trial = 0; trial < 2; ++trial) {
        const auto digest = testing::random_bytes(rng, 28);
        const Recovery recovery = recover(digest, 224);
        EXPECT_FALSE(recovery.end);
        EXPECT_TRUE(recovery.searched);
        EXPECT_NE(recovery.proof.find("2^32 values"), std::string::npos) << recovery.proof;
    }
}

TEST(Preimage224, TheToolSaysSoToo) {
    const testing::TempDir dir;
    const auto r =
        testing::run({TARVELIX_FORGE_PATH, "-l", "224", "preimage", std::string(56, 'F'), "out"},
                     dir.path(), {}, std::chrono::minutes(10));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("no message has this digest"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));
}

// A system at its limit of processes refuses every new thread; the 224-bit search still runs to
// its end on the one thread there is and answers as a run with all of them does.
TEST(Preimage224Program, SearchCarriesOnWhenThreadsAreRefused) {
    std::mt19937 rng(22);
    const testing::TempDir dir;
    const std::string digest = testing::hex(testing::random_bytes(rng, 28));
    const std::vector<std::string> args = {TARVELIX_FORGE_PATH, "-l",   "224",
                                           "preimage",          digest, "out"};
    const auto free_run = testing::run(args, dir.path(), {}, std::chrono::minutes(20));
    std::filesystem::remove(dir.path() / "out");
    std::vector<std::string> refused{REFUSE_THREADS_PATH};
    refused.insert(refused.end(), args.begin(), args.end());
    const auto one_thread = testing::run(refused, dir.path(), {}, std::chrono::minutes(20));
    if (one_thread.status == 125) GTEST_SKIP() << one_thread.err;
    EXPECT_EQ(one_thread.status, free_run.status) << one_thread.err;
    EXPECT_EQ(one_thread.out, free_run.out);
    EXPECT_EQ(one_thread.err, free_run.err);
}

}  // namespace
}  // namespace tarvelix::forge
