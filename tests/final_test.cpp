// Final: known answers, the padding rule, the length block, and a bit-level model of the whole
// hash to check messages of every length against.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tarvelix_internal.h"
#include "test_support.h"

namespace tarvelix {
namespace {

using testing::digest_hex;

TEST(Final, KnownAnswers) {
    const struct {
        const char* message;
        int hashbitlen;
        const char* digest;
    } cases[] = {
        {"abc", 224, "EEFFAC89F540FC49BE3C06339EFE255782ADC610F8C28C053C853C59"},
        {"abc", 256, "99C9B9744FC81C819B0A1813CD8940FED69DB5B14CFA07F0BA591DFC3C02E872"},
        {"abc", 384,
         "8E9F3D720491B3799249B550A0F5AF47D15570D92004BCF423224C7D82242722BE9740467748086FB06C739"
         "21B292E78"},
        {"abc", 512,
         "7246E7420B4C164C6FBB4CA38F7AC70094C383C3AEEE8F4E4C46CEA341406FF0EEDBC80C8A1CD6267360D8E"
         "38A0979A73A6D1EBFA7D380E563C885E93EBDE249"},
        {"", 224, "2E6A0131F8F0747EE96BB3A37357EA63A295256CD326B1C4A10151A3"},
        {"", 256, "33BD038ED2D9FB65CF2F4F0811E49957207809AAD5F17B57C59CDFD5A268B609"},
        {"", 384,
         "02C33E0298E5B09D7877B018F9D68DB149655D1A8395588882D5957D06BD527FEADFB41773211F75287B306"
         "E30E5D0A3"},
        {"", 512,
         "9C12F8F5E2DC3A315F958297FFDFDC81914FCDED093E8EAD7D02E9832B9EBC06BDBE009C055530F510E7504"
         "FFED2ADFBF9734CFA4950C0949C2BAAA88E30D41A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(digest_hex(c.hashbitlen, c.message), c.digest)
            << '"' << c.message << "\" " << c.hashbitlen;
    }
}

TEST(Final, EmptyMessageWithAndWithoutAnUpdate) {
    for (const int hashbitlen : {224, 256, 384, 512}) {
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
    for (const int hashbitlen : {224, 256, 384, 512}) {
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
