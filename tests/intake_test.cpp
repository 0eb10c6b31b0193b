// SPDX-License-Identifier: MIT
// Init and Update: refusals, the bit count, and splitting a message into calls.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tarvelix_internal.h"
#include "test_helpers_internal.h"

namespace tarvelix {
namespace {

using testing::bit_count;
using testing::bytes_equal;
using testing::junk_record;
using testing::random_bytes;
using testing::same_record;
using testing::set_bit_count;

using testing::kDigestLengths;

// Drives Init, CopyBits, AddLength and Update on a HashState and checks its fields, or the digest
// Final makes from it. Where a call on a real record must be refused, the record is copied first
// and compared afterwards. The splitting test feeds one message through fed_in_pieces, whole and
// cut up, and expects equal records. The wrap test sets the bit count near 2^64 instead of hashing
// that much, then lets Final show which count it used.
TEST(Init, RefusesWithoutTouchingTheRecord) {
    // The null check must come before the length check: a null record gives HASH_FAIL even with
    // 100 or -224, which would otherwise be HASH_BAD_HASHLEN.
    const struct {
        HashState* state;
        int hashbitlen;
        HashReturn expected;
    } cases[] = {
        {nullptr, 256, HASH_FAIL},  {nullptr, 100, HASH_FAIL}, {nullptr, 0, HASH_FAIL},
        {nullptr, -224, HASH_FAIL}, {nullptr, 512, HASH_FAIL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Init(c.state, c.hashbitlen), c.expected);

    for (const int bad : {0, 100, 225, 1024, -224, 223, 255, 32, 64}) {
        HashState state = junk_record();
        const HashState before = state;
        EXPECT_EQ(Init(&state, bad), HASH_BAD_HASHLEN) << bad;
        EXPECT_TRUE(bytes_equal(state, before)) << bad;
    }
}

TEST(Init, ReusedRecordHashesLikeAFreshOne) {
    HashState used;
    std::uint8_t digest[64];
    const auto message = testing::bytes_of("a message long enough to fill more than one block");
    ASSERT_EQ(Init(&used, 512), HASH_SUCCESS);
    ASSERT_EQ(Update(&used, message.data(), static_cast<std::uint32_t>(message.size() * 8)),
              HASH_SUCCESS);
    ASSERT_EQ(Final(&used, digest), HASH_SUCCESS);

    // Nothing clears the record between Final and this Init, so Init itself has to drop the
    // earlier count, pending bits and chain. Going from 512 to 224 bits also changes the number of
    // words in use from 16 to 7.
    ASSERT_EQ(Init(&used, 224), HASH_SUCCESS);
    ASSERT_EQ(Update(&used, message.data(), 24), HASH_SUCCESS);
    ASSERT_EQ(Final(&used, digest), HASH_SUCCESS);
    EXPECT_EQ(testing::hex({digest, 28}), testing::digest_hex(224, message, 24));
}

// offset says where in dst to write and nbits how much of src to take. For offset 8 and 19 bits,
// dst[0] is left alone, two bytes are copied, and the last three bits come from 0xFF & 0xE0 =
// 0xE0. A refused call returns 1 and writes nothing.
TEST(CopyBits, AlignedCopiesKeepOnlyTheHighBitsOfAPartialByte) {
    const std::uint8_t src[] = {0x12, 0x34, 0xFF};
    const struct {
        std::uint32_t offset, nbits;
        int expected_rc;
        std::vector<std::uint8_t> expected_dst;
    } cases[] = {
        {0, 0, 0, {0xEE, 0xEE, 0xEE, 0xEE}},
        {0, 16, 0, {0x12, 0x34, 0xEE, 0xEE}},
        {8, 19, 0, {0xEE, 0x12, 0x34, 0xE0}},  // the partial byte is set, not ORed
        {0, 23, 0, {0x12, 0x34, 0xFE, 0xEE}},
        {3, 8, 1, {0xEE, 0xEE, 0xEE, 0xEE}},   // an unaligned offset is refused
        {13, 0, 1, {0xEE, 0xEE, 0xEE, 0xEE}},  // even for a copy of nothing
    };
    for (const auto& c : cases) {
        // The 0xEE filling makes a write outside the copied range visible, and has low bits set
        // that a merge with the old byte would leave behind: 0xE0 | 0xEE is 0xEE.
        std::vector<std::uint8_t> dst(4, 0xEE);
        EXPECT_EQ(CopyBits(dst.data(), c.offset, src, c.nbits), c.expected_rc);
        EXPECT_EQ(dst, c.expected_dst) << c.offset << "+" << c.nbits;
    }
}

TEST(AddLength, CountsWithCarryAndWrapsModulo2To64) {
    HashState state;
    ASSERT_EQ(Init(&state, 256), HASH_SUCCESS);
    // lengthcount[0] is the carry flag; the 64-bit count is in the eight bytes after it.
    AddLength(state.lengthcount, 8);
    AddLength(state.lengthcount, 16);
    EXPECT_EQ(bit_count(state), 24u);
    EXPECT_EQ(state.lengthcount[0], 0);

    AddLength(state.lengthcount, 0xFFFFFFFFu);  // carries out of the low four bytes
    EXPECT_EQ(bit_count(state), std::uint64_t{24} + 0xFFFFFFFFu);

    std::memset(state.lengthcount + 1, 0xFF, 8);
    AddLength(state.lengthcount, 0x101);
    EXPECT_EQ(bit_count(state), 0x100u);
    EXPECT_EQ(state.lengthcount[0], 1);  // the latest addition overflowed
    AddLength(state.lengthcount, 0);
    EXPECT_EQ(state.lengthcount[0], 0);  // and only the latest one is recorded
}

TEST(Update, NullDataAndZeroBitsChangeNothingButTheCarry) {
    for (const int hashbitlen : kDigestLengths) {
        HashState state;
        ASSERT_EQ(Init(&state, hashbitlen), HASH_SUCCESS);
        const std::uint8_t data[3] = {1, 2, 3};
        ASSERT_EQ(Update(&state, data, 24), HASH_SUCCESS);
        HashState before = state;
        EXPECT_EQ(Update(&state, nullptr, 64), HASH_FAIL);
        EXPECT_TRUE(bytes_equal(state, before));

        state.lengthcount[0] = 1;
        before.lengthcount[0] = 0;
        EXPECT_EQ(Update(&state, data, 0), HASH_SUCCESS);
        EXPECT_TRUE(bytes_equal(state, before));
    }
}

TEST(Update, RefusedContinuationLeavesTheRecordAsItWas) {
    // 80 bytes back the 640-bit call. The first two are all ones, so the three bits past the
    // accepted 13 are ones too and would change the digest if they were kept.
    const std::uint8_t data[80] = {0xFF, 0xFF};
    // After a call that ended inside a byte, any further call is refused, whether it would take
    // the short path or fill a block, and even with 0 bits.
    for (const int hashbitlen : kDigestLengths) {
        for (const std::uint32_t next_bits : {0u, 8u, 16u, 640u}) {
            HashState state;
            ASSERT_EQ(Init(&state, hashbitlen), HASH_SUCCESS);
            ASSERT_EQ(Update(&state, data, 13), HASH_SUCCESS);
            const HashState before = state;
            EXPECT_EQ(Update(&state, data, next_bits), HASH_FAIL);
            EXPECT_TRUE(bytes_equal(state, before)) << hashbitlen << " " << next_bits;

            // The digest still covers exactly the 13 accepted bits.
            std::uint8_t digest[64];
            ASSERT_EQ(Final(&state, digest), HASH_SUCCESS);
            EXPECT_EQ(testing::hex({digest, static_cast<std::size_t>(hashbitlen / 8)}),
                      testing::digest_hex(hashbitlen, data, 13));
        }
    }
}

// The first eight bits fill pending[0]; the other three are 0xFF & 0xE0 = 0xE0. The unused bits
// have to be cleared on the way in, because record_difference compares pending by whole bytes.
TEST(Update, KeepsTheHighBitsOfAPartialLastByte) {
    HashState state;
    ASSERT_EQ(Init(&state, 256), HASH_SUCCESS);
    const std::uint8_t data[] = {0xAB, 0xFF};
    ASSERT_EQ(Update(&state, data, 11), HASH_SUCCESS);
    EXPECT_EQ(state.pendingbits, 11u);
    EXPECT_EQ(state.pending[0], 0xAB);
    EXPECT_EQ(state.pending[1], 0xE0);
}

TEST(Update, OneWholeBlockIsCompressedAtOnce) {
    for (const int hashbitlen : kDigestLengths) {
        HashState state;
        ASSERT_EQ(Init(&state, hashbitlen), HASH_SUCCESS);
        const std::vector<std::uint8_t> block(static_cast<std::size_t>(hashbitlen / 8), 0x5A);
        ASSERT_EQ(Update(&state, block.data(), static_cast<std::uint32_t>(hashbitlen)),
                  HASH_SUCCESS);
        // A full block must not wait for the next call. Zero pending bits would also fit a block
        // that was dropped, so the first chain word has to be nonzero too.
        EXPECT_EQ(state.pendingbits, 0u);
        EXPECT_NE(state.chainwords[0], 0u);
    }
}

// Cuts a message into calls at the given byte offsets (any order, duplicates allowed).
HashState fed_in_pieces(int hashbitlen, const std::vector<std::uint8_t>& message,
                        std::uint32_t last_bits, std::vector<std::size_t> cuts) {
    HashState state;
    EXPECT_EQ(Init(&state, hashbitlen), HASH_SUCCESS);
    const std::uint8_t* data = message.data();
    std::sort(cuts.begin(), cuts.end());
    std::size_t at = 0;
    for (const std::size_t cut : cuts) {
        EXPECT_EQ(Update(&state, data + at, static_cast<std::uint32_t>(8 * (cut - at))),
                  HASH_SUCCESS);
        at = cut;
    }
    const auto bits = static_cast<std::uint32_t>(8 * (message.size() - at)) - (8 - last_bits) % 8;
    EXPECT_EQ(Update(&state, data + at, bits), HASH_SUCCESS);
    return state;
}

TEST(Update, SplittingIntoWholeBytesChangesNeitherDigestNorRecord) {
    std::mt19937 rng(7);
    for (const int hashbitlen : kDigestLengths) {
        const std::size_t length_bytes = static_cast<std::size_t>(hashbitlen / 8);
        for (const std::size_t size :
             {std::size_t{0}, std::size_t{1}, length_bytes - 1, length_bytes, length_bytes + 1,
              2 * length_bytes, 3 * length_bytes + 5, std::size_t{1000}}) {
            const auto message = random_bytes(rng, size);
            // The last call ends inside a byte in half the cases.
            const std::uint32_t last_bits =
                size > 0 && rng() % 2 ? 1 + testing::random_word(rng) % 7 : 0;
            const HashState whole = fed_in_pieces(hashbitlen, message, last_bits, {});

            std::vector<std::vector<std::size_t>> splits;
            for (std::size_t b = length_bytes; b < size; b += length_bytes)
                splits.push_back({b});
            // Cuts at 0 to size - 1: a 0-bit call, then one byte per call, with the last byte left
            // to the closing call.
            std::vector<std::size_t> every_byte;
            for (std::size_t b = 0; b < size; ++b)
                every_byte.push_back(b);
            splits.push_back(every_byte);
            for (int trial = 0; trial < 20; ++trial) {
                std::vector<std::size_t> cuts(rng() % 6);
                for (auto& cut : cuts)
                    cut = size == 0 ? 0 : rng() % (size + 1);
                splits.push_back(cuts);
            }
            for (const auto& cuts : splits) {
                if (last_bits != 0 && !cuts.empty() &&
                    *std::max_element(cuts.begin(), cuts.end()) == size)
                    continue;  // a partial last byte must come in the last call
                const HashState pieces = fed_in_pieces(hashbitlen, message, last_bits, cuts);
                ASSERT_TRUE(same_record(whole, pieces)) << hashbitlen << " bits, size " << size;
            }
        }
    }
}

// Past 2^64 bits the count wraps, through every byte of it; Final's length block holds the
// wrapped count, as a record that counted to that value without wrapping shows.
TEST(Update, BitCountWrapsAt2To64AndFinalUsesTheWrappedCount) {
    constexpr std::uint64_t kTop = ~std::uint64_t{0};
    const struct {
        std::uint64_t start;
        std::uint32_t bits;
        std::uint64_t count;
        std::uint8_t carry;
    } cases[] = {
        {kTop - 15, 24, 8, 1},  // 2^64 - 16 + 24
        {kTop, 8, 7, 1},
        {kTop - 23, 24, 0, 1},                 // wraps to exactly zero
        {kTop - 31, 24, kTop - 7, 0},          // just short of the wrap
        {kTop - 0xFF, 1000, 1000 - 0x100, 1},  // a carry out of the low byte, then the wrap
    };
    const std::vector<std::uint8_t> message(125, 0x96);
    for (const int hashbitlen : kDigestLengths) {
        for (const auto& c : cases) {
            HashState wrapped;
            ASSERT_EQ(Init(&wrapped, hashbitlen), HASH_SUCCESS);
            // Only the count is moved near 2^64; the hashing state stays that of a fresh Init, so
            // both records take in the same data from the same start.
            set_bit_count(wrapped, c.start);
            ASSERT_EQ(Update(&wrapped, message.data(), c.bits), HASH_SUCCESS);
            EXPECT_EQ(bit_count(wrapped), c.count) << c.start << " + " << c.bits;
            EXPECT_EQ(wrapped.lengthcount[0], c.carry) << c.start << " + " << c.bits;

            HashState counted;
            ASSERT_EQ(Init(&counted, hashbitlen), HASH_SUCCESS);
            ASSERT_EQ(Update(&counted, message.data(), c.bits), HASH_SUCCESS);
            // Gives the unwrapped record the count expected after the wrap. In the first case 24
            // becomes 8, so the digests agree if Final writes 8 for both.
            set_bit_count(counted, c.count);
            std::uint8_t a[64], b[64];
            ASSERT_EQ(Final(&wrapped, a), HASH_SUCCESS);
            ASSERT_EQ(Final(&counted, b), HASH_SUCCESS);
            const auto digest_bytes = static_cast<std::size_t>(hashbitlen / 8);
            EXPECT_EQ(testing::hex({a, digest_bytes}), testing::hex({b, digest_bytes}))
                << c.start << " + " << c.bits;
        }
    }
}

// One call may pass up to 2^32 - 1 bits; on top of pending bytes the sum passes 2^32. Fed at
// once or in small calls, the same bytes must give the same record.
TEST(Update, CallOfMaximalSizeOnTopOfPendingBits) {
    constexpr std::uint32_t kMaxBits = 0xFFFFFFF8u;  // the largest whole number of bytes
    const std::vector<std::uint8_t> message(kMaxBits / 8 + 1, 0x3C);
    for (const int hashbitlen : {224, 512}) {
        HashState once, pieces;
        ASSERT_EQ(Init(&once, hashbitlen), HASH_SUCCESS);
        ASSERT_EQ(Init(&pieces, hashbitlen), HASH_SUCCESS);
        ASSERT_EQ(Update(&once, message.data(), 8), HASH_SUCCESS);
        // 8 pending bits plus 0xFFFFFFF8 make exactly 2^32, which a 32-bit sum would turn into 0.
        ASSERT_EQ(Update(&once, message.data() + 1, kMaxBits), HASH_SUCCESS);

        // 1 MiB leaves 4 bytes pending after the first piece at 224 bits (28-byte blocks) and none
        // at 512, so pieces meet blocks at both shifting and fixed places.
        constexpr std::size_t kPiece = std::size_t{1} << 20;
        for (std::size_t at = 0; at < message.size(); at += kPiece) {
            const std::size_t bytes = std::min(kPiece, message.size() - at);
            ASSERT_EQ(Update(&pieces, message.data() + at, static_cast<std::uint32_t>(8 * bytes)),
                      HASH_SUCCESS);
        }
        EXPECT_TRUE(same_record(once, pieces));
        EXPECT_EQ(bit_count(once), std::uint64_t{kMaxBits} + 8);
    }
}

}  // namespace
}  // namespace tarvelix
