// SPDX-License-Identifier: MIT
// The attacks through the library: every forged message is hashed by every compression backend
// and, when it is whole bytes, by Tarvelix-1, and must give the digest it was forged for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "forge.h"
#include "tarvelix_internal.h"
#include "test_helpers_internal.h"

namespace tarvelix::forge {
namespace {

using testing::hex;
using testing::random_bytes;

using testing::kDigestLengths;

// The whole message a tail stands for: the zeros or bytes before it are put back.
std::vector<std::uint8_t> materialize(const MessageTail& tail, std::span<const std::uint8_t> head) {
    std::vector<std::uint8_t> bytes(head.begin(), head.end());
    bytes.resize(static_cast<std::size_t>(4 * tail.first_word), 0);
    bytes.insert(bytes.end(), tail.bytes.begin(), tail.bytes.end());
    return bytes;
}

std::string digest_with(const Backend& backend, int bits, std::span<const std::uint8_t> message,
                        std::uint64_t bit_count) {
    HashState state;
    EXPECT_EQ(Init(&state, bits), HASH_SUCCESS);
    EXPECT_EQ(update_with(backend, &state, message.data(), static_cast<std::uint32_t>(bit_count)),
              HASH_SUCCESS);
    std::uint8_t digest[64];
    EXPECT_EQ(final_with(backend, &state, digest), HASH_SUCCESS);
    return hex({digest, static_cast<std::size_t>(bits / 8)});
}

// The digest every backend gives, or a failure naming the backend that disagrees.
::testing::AssertionResult has_digest(const std::string& want, int bits,
                                      std::span<const std::uint8_t> message,
                                      std::uint64_t bit_count) {
    for (const Backend& backend : available_backends()) {
        const std::string got = digest_with(backend, bits, message, bit_count);
        if (got != want)
            return ::testing::AssertionFailure()
                   << backend.name << " gives " << got << ", want " << want;
    }
    return ::testing::AssertionSuccess();
}

// Tarvelix-1 on the message as a file.
::testing::AssertionResult tarvelix1_gives(const std::string& want, int bits,
                                           std::span<const std::uint8_t> message) {
    const testing::TempDir dir;
    const auto file = dir.write("m", std::string(message.begin(), message.end()));
    const auto result = testing::run({TARVELIX1_PATH, std::to_string(bits), file.string()});
    if (result.status == 0 && result.out == testing::text_mode("Hash Value = " + want + "\n"))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "Tarvelix-1: " << result.out << result.status;
}

// A block-aligned message of two blocks whose last block's first output word is zero, so that
// it takes the padding block after all.
std::vector<std::uint8_t> zero_first_output_message(std::mt19937& rng, int bits) {
    const std::size_t n = block_words(bits);
    auto message = random_bytes(rng, 8 * n);
    std::uint32_t chain = 0;
    for (std::size_t i = 0; i < n; ++i)
        chain = MixWord(load32_be(message.data() + 4 * i) ^ chain);
    store32_be(message.data() + 4 * n, chain);  // MixWord(chain ^ chain) = 0
    return message;
}

struct Message {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::uint64_t bits;
};

// The length classes: empty, shorter than a word, one word, a word and a bit, inside the
// padding block, one block short, one block, block-aligned with and without the padding block,
// a few KiB, 1 MiB, and lengths that end inside a byte.
std::vector<Message> messages(int bits) {
    std::mt19937 rng(static_cast<std::uint32_t>(bits));
    const std::size_t block = static_cast<std::size_t>(bits / 8);
    std::vector<Message> list;
    auto bytes = [&](const std::string& name, std::size_t size) {
        list.push_back({name, random_bytes(rng, size), 8 * std::uint64_t{size}});
    };
    auto bit_length = [&](const std::string& name, std::uint64_t count) {
        list.push_back({name, random_bytes(rng, static_cast<std::size_t>((count + 7) / 8)), count});
    };
    bytes("empty", 0);
    bytes("1 byte", 1);
    bytes("4 bytes", 4);
    bytes("5 bytes", 5);
    bytes("block - 1", block - 1);
    bytes("block", block);
    bytes("2 blocks", 2 * block);
    list.push_back({"2 blocks, zero first output", zero_first_output_message(rng, bits),
                    16 * std::uint64_t{block}});
    bytes("a few KiB", 3 * 1024 + 7);
    bytes("1 MiB", std::size_t{1} << 20);
    bit_length("3 bits", 3);
    bit_length("31 bits", 31);
    bit_length("33 bits", 33);
    bit_length("block + 5 bits", 8 * block + 5);
    bit_length("1001 bits", 1001);
    return list;
}

TEST(MixWordInverse, UndoesMixWordOnWorkedValuesAndALargeSample) {
    const std::uint32_t worked[][2] = {
        {0, 0},         {1, 6}, {0x00010000, 0x14}, {0x8000, 0x80000000}, {0x80000000, 0x04C11DB7},
        {0xFFFFFFFF, 2}};
    for (const auto& [x, r] : worked)
        EXPECT_EQ(mix_word_inverse(r), x) << std::hex << r;
    std::mt19937 rng(1);
    for (int i = 0; i < (1 << 20); ++i) {
        const std::uint32_t x = testing::random_word(rng);
        ASSERT_EQ(mix_word_inverse(MixWord(x)), x) << std::hex << x;
        ASSERT_EQ(unshuffle(shuffle(x)), x) << std::hex << x;
    }
}

class ForgeTest : public ::testing::TestWithParam<int> {};

TEST_P(ForgeTest, SecondPreimagesHaveTheSameLengthAndDigest) {
    const int bits = GetParam();
    for (const Message& m : messages(bits)) {
        SCOPED_TRACE(m.name);
        const std::string want = digest_with(available_backends().back(), bits, m.bytes, m.bits);
        MessageTail tail = whole_message(m.bytes, m.bits);
        const MessageTail original = tail;
        // The crafted message does take the padding block, which the forgery must keep.
        EXPECT_EQ(absorb(tail, bits).padding_block, m.bits % (32 * block_words(bits)) != 0 ||
                                                        m.bits == 0 ||
                                                        m.name == "2 blocks, zero first output");
        const auto changed = second_preimage(tail, bits);
        if (m.bits <= kMaxUniqueBits) {
            EXPECT_FALSE(changed);
            EXPECT_EQ(tail.bytes, original.bytes);
            continue;
        }
        ASSERT_TRUE(changed);
        EXPECT_EQ(tail.bit_count, m.bits);
        EXPECT_NE(tail.bytes, original.bytes);
        EXPECT_TRUE(has_digest(want, bits, tail.bytes, m.bits));
        if (m.bits % 8 == 0) {
            EXPECT_TRUE(tarvelix1_gives(want, bits, tail.bytes));
        }
    }
}

TEST_P(ForgeTest, PreimagesFromTheDigestAlone) {
    const int bits = GetParam();
    for (const Message& m : messages(bits)) {
        SCOPED_TRACE(m.name);
        const std::string want = digest_with(available_backends().back(), bits, m.bytes, m.bits);
        std::vector<std::uint8_t> digest(static_cast<std::size_t>(bits / 8));
        for (std::size_t i = 0; i < digest.size(); ++i)
            digest[i] = static_cast<std::uint8_t>(std::stoi(want.substr(2 * i, 2), nullptr, 16));
        const Recovery recovery = recover(digest, bits);
        ASSERT_TRUE(recovery.end) << recovery.proof;
        EXPECT_FALSE(recovery.searched);
        EXPECT_EQ(recovery.end->bit_count, m.bits);
        const auto tail = preimage(*recovery.end, bits);
        ASSERT_TRUE(tail);
        const auto forged = materialize(*tail, {});
        EXPECT_TRUE(has_digest(want, bits, forged, m.bits));
        // A short message is the only one with its digest, so it comes back exactly.
        if (m.bits <= kMaxUniqueBits) {
            EXPECT_EQ(forged, whole_message(m.bytes, m.bits).bytes);
        }
        if (m.bits % 8 == 0) {
            EXPECT_TRUE(tarvelix1_gives(want, bits, forged));
        }
    }
}

// At 224 bits a random digest needs the 2^32 search to be refused: that case is a long test.
TEST(ForgeNoPreimage, RandomDigestsHaveNoPreimageWithProof) {
    for (const int bits : {256, 384, 512}) {
        SCOPED_TRACE(bits);
        std::mt19937 rng(7);
        for (int trial = 0; trial < 20; ++trial) {
            const auto digest = random_bytes(rng, static_cast<std::size_t>(bits / 8));
            const Recovery recovery = recover(digest, bits);
            EXPECT_FALSE(recovery.end);
            EXPECT_NE(recovery.proof.find("walking back"), std::string::npos) << recovery.proof;
        }
    }
}

// A short message's digest that no short message has: a candidate word without the padding bit.
TEST_P(ForgeTest, ShortLengthsWithoutTheirPaddingBitHaveNoPreimage) {
    const int bits = GetParam();
    std::mt19937 rng(8);
    int refused = 0;
    for (int trial = 0; trial < 50; ++trial) {
        const ChainEnd end{testing::random_word(rng), 5};
        // Almost every chain value needs a word whose low 27 bits are not 1 then zeros.
        if (!preimage(end, bits)) ++refused;
    }
    EXPECT_GE(refused, 49);
    // The 32-bit message has every chain value.
    EXPECT_TRUE(preimage(ChainEnd{testing::random_word(rng), 32}, bits));
}

TEST_P(ForgeTest, LikeRewritesOneWordOfAChosenMessage) {
    const int bits = GetParam();
    std::mt19937 rng(9);
    for (const Message& m : messages(bits)) {
        if (m.bits <= kMaxUniqueBits) continue;
        SCOPED_TRACE(m.name);
        const std::string want = digest_with(available_backends().back(), bits, m.bytes, m.bits);
        const Absorbed target = absorb(whole_message(m.bytes, m.bits), bits);
        const auto chosen = random_bytes(rng, m.bytes.size());
        MessageTail tail = whole_message(chosen, m.bits);
        const MessageTail before = tail;
        const auto changed = rejoin(tail, bits, target.end.chain,
                                    target.padding_block ? Padding::kWith : Padding::kWithout);
        ASSERT_TRUE(changed);
        // A random block-aligned message takes no padding block; the crafted one needs a
        // second word to take it too.
        EXPECT_LE(changed->changed_words.size(), 2u);
        if (!target.padding_block || m.bits % (32 * block_words(bits)) != 0) {
            EXPECT_EQ(changed->changed_words.size(), 1u);
        }
        std::size_t differing = 0;
        for (std::size_t i = 0; i < tail.bytes.size(); i += 4)
            differing += std::memcmp(&tail.bytes[i], &before.bytes[i],
                                     std::min<std::size_t>(4, tail.bytes.size() - i)) != 0;
        EXPECT_LE(differing, changed->changed_words.size());
        EXPECT_TRUE(has_digest(want, bits, tail.bytes, m.bits));
    }
}

TEST_P(ForgeTest, CollisionsHoldAtEveryLengthAndWithACommonSuffix) {
    const int bits = GetParam();
    std::mt19937 rng(10);
    for (const Message& m : messages(bits)) {
        if (m.bytes.size() > 10000) continue;
        SCOPED_TRACE(m.name);
        const Collision pair = collide(whole_message(m.bytes, m.bits));
        ASSERT_NE(pair.first.bytes, pair.second.bytes);
        ASSERT_EQ(pair.first.bit_count, pair.second.bit_count);
        const auto prefix = whole_message(m.bytes, m.bits).bytes;
        for (const MessageTail* t : {&pair.first, &pair.second}) {
            // The prefix, its last byte filled with zero bits.
            ASSERT_TRUE(std::equal(prefix.begin(), prefix.end(), t->bytes.begin()));
        }
        // Suffixes of no bytes, a few, and as many as put the end on a block boundary.
        const std::size_t block = 4 * block_words(bits);
        const std::size_t aligned = block - pair.first.bytes.size() % block;
        for (const std::size_t suffix_bytes : {std::size_t{0}, std::size_t{3}, aligned}) {
            const auto suffix = random_bytes(rng, suffix_bytes);
            auto first = pair.first.bytes, second = pair.second.bytes;
            first.insert(first.end(), suffix.begin(), suffix.end());
            second.insert(second.end(), suffix.begin(), suffix.end());
            const std::uint64_t total = pair.first.bit_count + 8 * suffix_bytes;
            for (const int other : kDigestLengths) {
                const std::string want =
                    digest_with(available_backends().back(), other, first, total);
                EXPECT_TRUE(has_digest(want, other, second, total))
                    << other << " bits, suffix " << suffix_bytes;
            }
        }
    }
}

// The scanner's tail stands for the whole message however the pieces fall.
TEST(TailScanner, GivesTheChainOfTheWholeMessage) {
    std::mt19937 rng(12);
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{100}, std::size_t{70000}, std::size_t{300001}}) {
        const auto message = random_bytes(rng, size);
        TailScanner scanner;
        std::size_t at = 0;
        while (at < size) {
            const std::size_t piece = std::min<std::size_t>(size - at, 1 + rng() % 40000);
            scanner.feed({message.data() + at, piece});
            at += piece;
        }
        const MessageTail tail = scanner.finish();
        EXPECT_EQ(tail.bit_count, 8 * size);
        EXPECT_EQ(4 * tail.first_word + tail.bytes.size(), size);
        for (const int bits : kDigestLengths)
            EXPECT_EQ(absorb(tail, bits).end, absorb(whole_message(message, 8 * size), bits).end)
                << size << " bytes, " << bits << " bits";
    }
}

// The digest is a function of the chain value and the bit count alone.
TEST(DigestOf, AgreesWithTheCore) {
    std::mt19937 rng(13);
    for (const int bits : kDigestLengths) {
        for (const std::size_t size : {std::size_t{0}, std::size_t{9}, std::size_t{1000}}) {
            const auto message = random_bytes(rng, size);
            const auto end = absorb(whole_message(message, 8 * size), bits).end;
            EXPECT_EQ(hex(digest_of(end, bits)),
                      digest_with(available_backends().front(), bits, message, 8 * size));
        }
    }
}

// The search's vector kernels against MixWord itself, on a slice of the 2^32 words.
TEST(SearchLostWord, FindsEveryPlantedWordInASlice) {
    std::mt19937 rng(14);
    for (int trial = 0; trial < 3; ++trial) {
        std::uint32_t words[7];
        for (auto& w : words)
            w = testing::random_word(rng);
        const std::uint32_t u = testing::random_word(rng);
        std::uint32_t z = MixWord(u ^ words[6]);
        for (int k = 1; k < 7; ++k)
            z = MixWord(words[k] ^ z);
        const std::uint64_t begin = u & ~std::uint64_t{0xFFFF};
        const auto hits = search_lost_word(words, u ^ z, 2, begin, begin + 0x10000);
        EXPECT_NE(std::find(hits.begin(), hits.end(), u), hits.end()) << std::hex << u;
        for (const std::uint32_t hit : hits) {
            std::uint32_t y = MixWord(hit ^ words[6]);
            for (int k = 1; k < 7; ++k)
                y = MixWord(words[k] ^ y);
            EXPECT_EQ(hit ^ y, u ^ z);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, ForgeTest, ::testing::ValuesIn(kDigestLengths));

}  // namespace
}  // namespace tarvelix::forge
