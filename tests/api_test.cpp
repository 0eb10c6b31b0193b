// SPDX-License-Identifier: MIT
// The public interface as a user of the library sees it: the C functions, Hasher, Digest and the
// one-shot, linked against tarvelix::tarvelix alone (the shared library in a shared build).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "known_answers.h"
#include "tarvelix.h"
#include "test_helpers_public.h"

namespace {

// Some tests hand the same record to the C functions and the C++ ones, which compiles only while
// both names mean one type.
static_assert(std::is_same_v<tarvelix_state, tarvelix::HashState>, "C and C++ name one record");
// Checked at compile time, so renumbering the codes on one side alone stops the build.
static_assert(TARVELIX_SUCCESS == tarvelix::HASH_SUCCESS && TARVELIX_FAIL == tarvelix::HASH_FAIL &&
              TARVELIX_BAD_HASHLEN == tarvelix::HASH_BAD_HASHLEN);

using tarvelix::testing::hex_of;
using tarvelix::testing::junk_record;
using tarvelix::testing::kDigestLengths;
using tarvelix::testing::kKnownAnswers;
using tarvelix::testing::KnownAnswer;
using tarvelix::testing::lower;

// Returns a pointer into text without copying, so it is good only as long as the characters behind
// the view. A default-constructed view gives null.
const std::uint8_t* bytes_of(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

// The C++ standard fixes the output of mt19937 for a given seed, and no distribution is used, so a
// failure repeats with the same bytes on every run and platform.
std::vector<std::uint8_t> random_message(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> message(size);
    for (auto& byte : message)
        byte = static_cast<std::uint8_t>(rng());
    return message;
}

// The digest of the first bits of message through the C interface, in pieces of the given byte
// counts (the rest of the bits in the last call), as lower-case hex.
std::string c_digest(int bits, const std::vector<std::uint8_t>& message, std::uint64_t message_bits,
                     const std::vector<std::size_t>& pieces = {}) {
    tarvelix_state state;
    // An ASSERT_ macro returns without a value, which a function returning a string cannot do, so
    // the checks here are EXPECT_ and the helper carries on after a failure.
    EXPECT_EQ(tarvelix_init(&state, bits), TARVELIX_SUCCESS);
    std::uint64_t at = 0;
    for (const std::size_t piece : pieces) {
        // Pieces are counted in bytes but the call takes bits. Since at grows by multiples of 8,
        // at / 8 is the exact byte where the next piece starts.
        EXPECT_EQ(tarvelix_update(&state, message.data() + at / 8, 8 * std::uint64_t{piece}),
                  TARVELIX_SUCCESS);
        at += 8 * std::uint64_t{piece};
    }
    // The subtraction is unsigned, so the pieces must not add up to more than message_bits or the
    // count would wrap round to a huge one. For 2395 bits and the piece 299, at is 2392 and this
    // call adds the last 3 bits.
    EXPECT_EQ(tarvelix_update(&state, message.data() + at / 8, message_bits - at),
              TARVELIX_SUCCESS);
    std::uint8_t digest[TARVELIX_MAX_DIGEST_BYTES];
    EXPECT_EQ(tarvelix_final(&state, digest), TARVELIX_SUCCESS);
    // The buffer has room for the longest digest, and only the part belonging to this length may
    // be read: the bytes behind it were never set.
    return hex_of(digest, TARVELIX_DIGEST_BYTES(static_cast<std::size_t>(bits)));
}

// ---------------------------------------------------------------------------------------------
// Known answers through every entry point

TEST(PublicInterface, EveryEntryPointGivesTheKnownAnswers) {
    for (const auto& answer : kKnownAnswers) {
        SCOPED_TRACE(std::string(answer.message) + " / " + std::to_string(answer.bits));
        const std::string expected = lower(answer.upper_hex);
        const auto size = static_cast<std::size_t>(answer.bits / 8);

        std::uint8_t digest[TARVELIX_MAX_DIGEST_BYTES];
        // The message length is given in bits. A failure stops the test here, because the digest
        // buffer would be uninitialised and comparing it would mean nothing.
        ASSERT_EQ(
            tarvelix_hash(answer.bits, bytes_of(answer.message), 8 * answer.message.size(), digest),
            TARVELIX_SUCCESS);
        EXPECT_EQ(hex_of(digest, size), expected);

        const tarvelix::Digest one_shot = tarvelix::hash(answer.bits, answer.message);
        EXPECT_EQ(one_shot.hex(), expected);
        // The table holds upper-case digests, so this form is compared as it stands while the
        // others go through lower.
        EXPECT_EQ(one_shot.hex(tarvelix::HexCase::upper), answer.upper_hex);
        EXPECT_EQ(one_shot.size(), size);
        EXPECT_EQ(one_shot.bits(), answer.bits);
        EXPECT_EQ(hex_of(one_shot.bytes().data(), one_shot.bytes().size()), expected);

        // Each kind of update, the message a byte at a time.
        tarvelix::Hasher by_bytes(answer.bits), by_span(answer.bits), by_pointer(answer.bits);
        for (const char c : answer.message) {
            by_bytes.update(std::as_bytes(std::span(&c, 1)));
            by_span.update(std::span(bytes_of(answer.message) + (&c - answer.message.data()), 1));
            by_pointer.update(&c, 1);
        }
        EXPECT_EQ(by_bytes.finalize(), one_shot);
        EXPECT_EQ(by_span.finalize(), one_shot);
        EXPECT_EQ(by_pointer.finalize(), one_shot);
        EXPECT_EQ(by_bytes.bits(), answer.bits);
    }
}

// ---------------------------------------------------------------------------------------------
// The C interface

TEST(CInterface, AnySplitGivesTheDigestOfOneCall) {
    const auto message = random_message(300, 1);
    // Splits inside blocks, at block boundaries (28, 32, 48, 64 bytes) and empty pieces.
    const std::vector<std::vector<std::size_t>> splits = {
        {1}, {27, 1, 0, 36}, {28, 28}, {32, 32, 0}, {48, 1, 47}, {64, 64, 64}, {63, 2, 99}, {299}};
    // 2400 bits are all 300 bytes. 2395 is 299 * 8 + 3, so that message ends 3 bits into its last
    // byte and the final call carries a partial byte.
    for (const int bits : kDigestLengths)
        for (const std::uint64_t message_bits : {std::uint64_t{2400}, std::uint64_t{2395}}) {
            // The yardstick is the same interface with a single update, so this test shows only
            // that splitting changes nothing. Whether the digests are right is for the known
            // answers to show.
            const std::string whole = c_digest(bits, message, message_bits);
            for (const auto& split : splits)
                EXPECT_EQ(c_digest(bits, message, message_bits, split), whole)
                    << bits << " bits, " << message_bits << " message bits";
        }
}

TEST(CInterface, AgreesWithTheThreeCallsOfCxx) {
    const auto message = random_message(200, 2);
    // The counts cover an empty message, one ending inside its first byte, one whole byte, 1597 =
    // 199 * 8 + 5 bits ending inside the last byte, and all 200 bytes. The pointer is non-null
    // even for 0 bits, since a null one would be refused.
    for (const int bits : kDigestLengths)
        for (const std::uint32_t message_bits : {0u, 3u, 8u, 1597u, 1600u}) {
            tarvelix::HashState state;
            ASSERT_EQ(tarvelix::Init(&state, bits), tarvelix::HASH_SUCCESS);
            ASSERT_EQ(tarvelix::Update(&state, message.data(), message_bits),
                      tarvelix::HASH_SUCCESS);
            std::uint8_t digest[64];
            ASSERT_EQ(tarvelix::Final(&state, digest), tarvelix::HASH_SUCCESS);
            EXPECT_EQ(c_digest(bits, message, message_bits),
                      hex_of(digest, static_cast<std::size_t>(bits / 8)));
        }
}

TEST(CInterface, InitRefusesBadLengthsAndNullRecords) {
    // 225 is one past a valid length and -224 has a valid size but the wrong sign, so a check by
    // range or by absolute value would let one of them through.
    for (const int bits : {0, 100, 225, 1024, -224}) {
        tarvelix_state state = junk_record();
        // Kept so that the comparison below notices a refused Init that had already begun to fill
        // the record.
        const tarvelix_state before = state;
        EXPECT_EQ(tarvelix_init(&state, bits), TARVELIX_BAD_HASHLEN) << bits;
        EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0) << bits;
        // The null record is reported ahead of the bad length. tarvelix_hash has the opposite
        // order: there a bad length wins over null pointers.
        EXPECT_EQ(tarvelix_init(nullptr, bits), TARVELIX_FAIL) << bits;
    }
    EXPECT_EQ(tarvelix_init(nullptr, 256), TARVELIX_FAIL);
}

// The published lengths and both checks say exactly what tarvelix_init accepts.
TEST(CInterface, TheDigestLengthCheckIsWhatInitAccepts) {
    int accepted = 0;
    for (int bits = -600; bits <= 1100; ++bits) {
        tarvelix_state state;
        const bool init_accepts = tarvelix_init(&state, bits) == TARVELIX_SUCCESS;
        EXPECT_EQ(tarvelix_is_digest_length(bits) == 1, init_accepts) << bits;
        EXPECT_EQ(tarvelix::is_digest_length(bits), init_accepts) << bits;
        accepted += init_accepts;
    }
    EXPECT_EQ(accepted, TARVELIX_DIGEST_LENGTH_COUNT);
    static_assert(std::size(tarvelix::kDigestLengths) == TARVELIX_DIGEST_LENGTH_COUNT);
    static_assert(tarvelix::kDigestLengths[0] / 8 == TARVELIX_MIN_DIGEST_BYTES);
}

TEST(CInterface, RefusedUpdatesChangeNothing) {
    const std::uint8_t data[8] = {0xFF, 1, 2, 3, 4, 5, 6, 7};
    tarvelix_state state;
    ASSERT_EQ(tarvelix_init(&state, 256), TARVELIX_SUCCESS);
    ASSERT_EQ(tarvelix_update(&state, data, 40), TARVELIX_SUCCESS);
    tarvelix_state before = state;
    EXPECT_EQ(tarvelix_update(&state, nullptr, 1), TARVELIX_FAIL);
    EXPECT_EQ(tarvelix_update(&state, nullptr, std::uint64_t{1} << 33), TARVELIX_FAIL);
    EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0);

    // Once a call ends inside a byte, nothing more is taken, even a count past 2^32 bits that
    // the library would cut into pieces.
    ASSERT_EQ(tarvelix_update(&state, data, 13), TARVELIX_SUCCESS);
    before = state;
    for (const std::uint64_t bits : {std::uint64_t{0}, std::uint64_t{8}, std::uint64_t{1} << 35}) {
        EXPECT_EQ(tarvelix_update(&state, data, bits), TARVELIX_FAIL) << bits;
        EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0) << bits;
    }
}

// Sets the raw bytes of the record, which is valid only while tarvelix_state remains trivially
// copyable.
tarvelix_state filled(int byte) {
    tarvelix_state state;
    std::memset(&state, byte, sizeof state);
    return state;
}

// Records Init never set up, or that were overwritten since: every operation on one record,
// and the many-record ones, refuse them with TARVELIX_FAIL and write nothing, neither the record
// nor the digest; a good record beside a refused one is still done.
TEST(CInterface, RecordsInitDidNotSetUpAreRefused) {
    // This record and the next come from a successful Init and then get one field spoilt, so that
    // field alone can be the cause of the refusal.
    tarvelix_state overfull;
    ASSERT_EQ(tarvelix_init(&overfull, 256), TARVELIX_SUCCESS);
    overfull.pendingbits = 256;  // a whole block waiting: no record of Update's has that
    tarvelix_state bad_length;
    ASSERT_EQ(tarvelix_init(&bad_length, 512), TARVELIX_SUCCESS);
    bad_length.hashbitlen = 100;
    const struct {
        const char* name;
        bool null;
        tarvelix_state record;
    } cases[] = {
        {"null", true, {}},
        {"all zero", false, filled(0)},
        {"all 0xFF", false, filled(0xFF)},
        {"junk", false, junk_record()},
        {"a length of 100", false, bad_length},
        {"a block pending", false, overfull},
    };
    const std::uint8_t data[64] = {'a', 'b', 'c'};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case works on a copy, and c.record stays untouched for the comparison at the end.
        tarvelix_state state = c.record;
        tarvelix_state* record = c.null ? nullptr : &state;
        std::uint8_t digest[TARVELIX_MAX_DIGEST_BYTES];
        // A marker value: a refused call that writes to the digest shows up as a byte other than
        // 0x5A.
        std::memset(digest, 0x5A, sizeof digest);
        EXPECT_EQ(tarvelix_update(record, data, 24), TARVELIX_FAIL);
        // Far more bits than data holds, so the record must be refused before the message is read.
        EXPECT_EQ(tarvelix_update(record, data, std::uint64_t{1} << 35), TARVELIX_FAIL);
        EXPECT_EQ(tarvelix_final(record, digest), TARVELIX_FAIL);
        EXPECT_EQ(tarvelix::Update(record, data, 24), tarvelix::HASH_FAIL);
        EXPECT_EQ(tarvelix::Final(record, digest), tarvelix::HASH_FAIL);

        tarvelix::HashState good;
        ASSERT_EQ(tarvelix::Init(&good, 256), tarvelix::HASH_SUCCESS);
        // A Feed counts bytes, so 3 here is the same message as 24 bits above. The refused record
        // comes first, so a loop that stopped at the first failure would leave the good one unfed
        // and its digest wrong.
        const tarvelix::Feed feeds[] = {{record, data, sizeof data}, {&good, data, 3}};
        EXPECT_EQ(tarvelix::update_many(feeds), tarvelix::HASH_FAIL);
        std::uint8_t good_digest[32];
        const tarvelix::Finish finishes[] = {{record, digest}, {&good, good_digest}};
        EXPECT_EQ(tarvelix::final_many(finishes), tarvelix::HASH_FAIL);
        // Relies on the order of the table: entry 1 has to be the 256-bit digest of "abc", just as
        // entry 0 has to be the 224-bit one in the one-shot test below.
        EXPECT_EQ(hex_of(good_digest, sizeof good_digest), lower(kKnownAnswers[1].upper_hex));

        EXPECT_EQ(std::memcmp(&state, &c.record, sizeof state), 0);
        for (const std::uint8_t byte : digest)
            ASSERT_EQ(byte, 0x5A);
    }
}

TEST(CInterface, OneShotRefusesAndLeavesTheBufferAlone) {
    const std::uint8_t data[3] = {'a', 'b', 'c'};
    struct Case {
        int bits;
        const std::uint8_t* data;
        bool buffer;
        int expected;
    };
    // The second case has everything wrong at once and still expects TARVELIX_BAD_HASHLEN, which
    // fixes the order of the checks: the length first, then the pointers.
    const Case cases[] = {
        {100, data, true, TARVELIX_BAD_HASHLEN},
        {100, nullptr, false, TARVELIX_BAD_HASHLEN},
        {256, nullptr, true, TARVELIX_FAIL},
        {256, data, false, TARVELIX_FAIL},
    };
    for (const auto& c : cases) {
        std::uint8_t digest[TARVELIX_MAX_DIGEST_BYTES];
        std::memset(digest, 0x5A, sizeof digest);
        EXPECT_EQ(tarvelix_hash(c.bits, c.data, 24, c.buffer ? digest : nullptr), c.expected)
            << c.bits;
        // Says something only for the cases that pass the buffer; in the others the array never
        // reaches the call.
        for (const std::uint8_t byte : digest)
            ASSERT_EQ(byte, 0x5A);
    }
    std::uint8_t digest[TARVELIX_MAX_DIGEST_BYTES];
    std::memset(digest, 0x5A, sizeof digest);
    ASSERT_EQ(tarvelix_hash(224, data, 24, digest), TARVELIX_SUCCESS);
    // Exactly hashbitlen / 8 bytes are written.
    EXPECT_EQ(hex_of(digest, TARVELIX_MIN_DIGEST_BYTES), lower(kKnownAnswers[0].upper_hex));
    // The marker must survive from byte 28 on, so a caller may give a buffer of just the digest's
    // size.
    for (std::size_t i = TARVELIX_MIN_DIGEST_BYTES; i < sizeof digest; ++i)
        EXPECT_EQ(digest[i], 0x5A) << i;
}

// ---------------------------------------------------------------------------------------------
// Hasher and Digest

TEST(Hasher, RefusesLengthsThatAreNotDigestLengths) {
    for (const int bits : {0, 100, 225, 1024, -224})
        EXPECT_THROW(tarvelix::Hasher{bits}, std::invalid_argument) << bits;
    // The C++ one-shot has no status to return, so it throws where tarvelix_hash returns
    // TARVELIX_BAD_HASHLEN.
    EXPECT_THROW(tarvelix::hash(100, "abc"), std::invalid_argument);
}

TEST(Hasher, EmptyPiecesAddNothingAndNullDataIsRefused) {
    tarvelix::Hasher hasher(256);
    // A default-constructed span has a null pointer too, so two of these pieces are null and
    // empty. The chain also needs each update to return the hasher itself: if it returned a copy,
    // "abc" would be lost.
    hasher.update(std::span<const std::byte>{}).update(nullptr, 0).update("abc").update("");
    EXPECT_EQ(hasher.finalize(), tarvelix::hash(256, "abc"));
    EXPECT_THROW(hasher.update(nullptr, 1), std::invalid_argument);
    // The refused update must leave the hasher usable, with neither a byte added nor the message
    // closed.
    EXPECT_EQ(hasher.finalize(), tarvelix::hash(256, "abc"));
}

TEST(Hasher, PartialLastByteMatchesTheCInterface) {
    const auto message = random_message(70, 3);
    for (const int bits : {224, 512})
        for (const std::uint64_t message_bits : {3u, 13u, 517u, 555u}) {
            tarvelix::Hasher hasher(bits);
            // Whole bytes first, then the rest with its partial byte.
            const std::size_t head = static_cast<std::size_t>(message_bits / 8) / 2;
            // For 517 bits, 517 / 8 is 64 and head is 32, leaving 517 - 256 = 261 bits for the
            // next call. For 3 and 13 bits head is 0, so this adds nothing and update_bits takes
            // the whole message.
            hasher.update(message.data(), head);
            // The span runs to the end of the 70 bytes, often further than the count needs; the
            // bit count decides where the message ends.
            hasher.update_bits(std::as_bytes(std::span(message)).subspan(head),
                               message_bits - 8 * head);
            EXPECT_EQ(hasher.finalize().hex(), c_digest(bits, message, message_bits))
                << message_bits;
        }
}

TEST(Hasher, NothingIsAddedAfterAPartialByteOrBeyondTheBytesGiven) {
    const std::byte data[2] = {std::byte{0xFF}, std::byte{0x0F}};
    tarvelix::Hasher hasher(256);
    // Nine bits need two bytes and the span has one. The array does have a second byte, so the
    // limit must come from the span's size.
    EXPECT_THROW(hasher.update_bits(std::span(data, 1), 9), std::invalid_argument);
    EXPECT_THROW(hasher.update_bits(std::span(data, 0), 1), std::invalid_argument);
    // The two refusals above must have added nothing, or the digest of these 3 bits would not
    // match the C interface at the end.
    hasher.update_bits(data, 3);
    const tarvelix::Digest three_bits = hasher.finalize();
    // std::invalid_argument derives from std::logic_error, so this check would accept either. The
    // distinction is that the arguments here are fine and the state of the hasher is what forbids
    // the call.
    EXPECT_THROW(hasher.update("x"), std::logic_error);
    // Zero bits are refused as well once a partial byte has been added, as in the C interface.
    EXPECT_THROW(hasher.update_bits(data, 0), std::logic_error);
    EXPECT_EQ(hasher.finalize(), three_bits);
    // The 3 high bits of 0xFF, as the C interface takes them.
    const std::vector<std::uint8_t> bits = {0xFF};
    EXPECT_EQ(three_bits.hex(), c_digest(256, bits, 3));
}

TEST(Hasher, CopiesContinueFromACommonPrefix) {
    // The block for 384 bits is 48 bytes and 1000 = 20 * 48 + 40, so the hasher is copied with 40
    // bytes pending. The longest tail, 42 bytes, fills that block and runs into the next.
    const std::string prefix(1000, 'p');
    tarvelix::Hasher common(384);
    common.update(prefix);
    for (const std::string_view tail : {"", "a", "another tail that crosses a block boundary"}) {
        tarvelix::Hasher copy = common;
        copy.update(tail);
        EXPECT_EQ(copy.finalize(), tarvelix::hash(384, prefix + std::string(tail))) << tail;
    }
    // Had a copy shared its pending bytes or chaining state with the original, one of the tails
    // would show up here.
    EXPECT_EQ(common.finalize(), tarvelix::hash(384, prefix));
}

TEST(Hasher, FinalizeLeavesTheMessageOpenAndResetStartsANewOne) {
    tarvelix::Hasher hasher(224);
    hasher.update("ab");
    EXPECT_EQ(hasher.finalize(), tarvelix::hash(224, "ab"));
    // A second call with no update between gives the same digest, so padding added by the first
    // must not stay in the hasher.
    EXPECT_EQ(hasher.finalize(), tarvelix::hash(224, "ab"));
    hasher.update("c");
    EXPECT_EQ(hasher.finalize(), tarvelix::hash(224, "abc"));
    hasher.reset();
    // Reset drops the message but keeps the digest length given to the constructor.
    EXPECT_EQ(hasher.bits(), 224);
    EXPECT_EQ(hasher.finalize(), tarvelix::hash(224, ""));
    // A partial byte closes the message to further updates. Reset has to lift that too, or the
    // update after it would throw.
    hasher.update_bits(std::as_bytes(std::span("\xFF", 1)), 3);
    hasher.reset();
    hasher.update("abc");
    EXPECT_EQ(hasher.finalize(), tarvelix::hash(224, "abc"));
}

TEST(Digest, ComparesByLengthAndBytes) {
    const tarvelix::Digest abc = tarvelix::hash(256, "abc");
    EXPECT_EQ(abc, tarvelix::hash(256, "abc"));
    EXPECT_NE(abc, tarvelix::hash(256, "abd"));
    // The same message at another length must differ; the sizes alone, 28 and 32 bytes, settle it.
    EXPECT_NE(abc, tarvelix::hash(224, "abc"));
    // A default Digest is empty and has no bytes to show, which is why its hex text is the empty
    // string.
    const tarvelix::Digest none{};
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(none.hex(), "");
    EXPECT_NE(none, abc);
}

// ---------------------------------------------------------------------------------------------
// Many messages at once

// The known answers among many messages of the same lengths (so that they share the lanes), in
// every form: hash_many, its C form, and records fed and finished together.
TEST(ManyMessages, EveryFormGivesTheKnownAnswers) {
    for (const int bits : kDigestLengths) {
        SCOPED_TRACE(bits);
        const auto size = static_cast<std::size_t>(bits / 8);
        std::vector<const KnownAnswer*> answers;
        for (int copy = 0; copy < 40; ++copy)
            for (const auto& answer : kKnownAnswers)
                if (answer.bits == bits) answers.push_back(&answer);

        std::vector<std::span<const std::uint8_t>> messages;
        std::vector<const std::uint8_t*> pointers;
        std::vector<std::size_t> lengths;
        for (const KnownAnswer* answer : answers) {
            messages.emplace_back(bytes_of(answer->message), answer->message.size());
            pointers.push_back(bytes_of(answer->message));
            lengths.push_back(answer->message.size());
        }
        std::vector<std::uint8_t> digests(answers.size() * size), c_digests(digests.size());
        ASSERT_EQ(tarvelix::hash_many(bits, messages, digests), tarvelix::HASH_SUCCESS);
        ASSERT_EQ(tarvelix_hash_many(bits, pointers.data(), lengths.data(), answers.size(),
                                     c_digests.data()),
                  TARVELIX_SUCCESS);

        std::vector<tarvelix::HashState> records(answers.size());
        std::vector<tarvelix::Feed> feeds;
        std::vector<tarvelix::Finish> finishes;
        std::vector<std::uint8_t> fed_digests(digests.size());
        for (std::size_t i = 0; i < answers.size(); ++i) {
            ASSERT_EQ(tarvelix::Init(&records[i], bits), tarvelix::HASH_SUCCESS);
            feeds.push_back({&records[i], pointers[i], lengths[i]});
            finishes.push_back({&records[i], fed_digests.data() + i * size});
        }
        ASSERT_EQ(tarvelix::update_many(feeds), tarvelix::HASH_SUCCESS);
        ASSERT_EQ(tarvelix::final_many(finishes), tarvelix::HASH_SUCCESS);

        for (std::size_t i = 0; i < answers.size(); ++i) {
            const std::string expected = lower(answers[i]->upper_hex);
            EXPECT_EQ(hex_of(digests.data() + i * size, size), expected) << i;
            EXPECT_EQ(hex_of(c_digests.data() + i * size, size), expected) << i;
            EXPECT_EQ(hex_of(fed_digests.data() + i * size, size), expected) << i;
        }
    }
}

// One rule for data in every entry point: null is taken for no bits (it reads nothing) and
// refused for any bits. Each case feeds "ab" and then null data of some length to one entry.
TEST(NullData, TakenForNoBitsRefusedForAny) {
    using Entry = int (*)(tarvelix_state * state, std::size_t bits);
    const struct {
        const char* name;
        Entry feed_null;
    } entries[] = {
        {"tarvelix_update", [](tarvelix_state* state,
                               std::size_t bits) { return tarvelix_update(state, nullptr, bits); }},
        {"Update",
         [](tarvelix_state* state, std::size_t bits) {
             return int{tarvelix::Update(state, nullptr, static_cast<std::uint32_t>(bits))};
         }},
        {"update_many",
         [](tarvelix_state* state, std::size_t bits) {
             const tarvelix::Feed feed{state, nullptr, bits / 8};
             return int{tarvelix::update_many({&feed, 1})};
         }},
    };
    for (const int bits : kDigestLengths) {
        const std::string ab = tarvelix::hash(bits, "ab").hex();
        for (const auto& entry : entries) {
            SCOPED_TRACE(entry.name);
            tarvelix_state state;
            ASSERT_EQ(tarvelix_init(&state, bits), TARVELIX_SUCCESS);
            ASSERT_EQ(tarvelix_update(&state, bytes_of("ab"), 16), TARVELIX_SUCCESS);
            EXPECT_EQ(entry.feed_null(&state, 0), TARVELIX_SUCCESS);
            const tarvelix_state before = state;
            EXPECT_EQ(entry.feed_null(&state, 8), TARVELIX_FAIL);
            EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0);
            std::uint8_t digest[TARVELIX_MAX_DIGEST_BYTES];
            ASSERT_EQ(tarvelix_final(&state, digest), TARVELIX_SUCCESS);
            EXPECT_EQ(hex_of(digest, static_cast<std::size_t>(bits / 8)), ab);
        }

        // The one-shot and the many-message calls, for an empty message and for bits.
        std::uint8_t digest[TARVELIX_MAX_DIGEST_BYTES];
        const std::string empty = tarvelix::hash(bits, "").hex();
        ASSERT_EQ(tarvelix_hash(bits, nullptr, 0, digest), TARVELIX_SUCCESS);
        EXPECT_EQ(hex_of(digest, static_cast<std::size_t>(bits / 8)), empty);
        EXPECT_EQ(tarvelix_hash(bits, nullptr, 1, digest), TARVELIX_FAIL);
        const std::uint8_t* none = nullptr;
        for (const std::size_t length : {std::size_t{0}, std::size_t{1}}) {
            const std::span<const std::uint8_t> message{none, length};
            const int expected = length == 0 ? TARVELIX_SUCCESS : TARVELIX_FAIL;
            EXPECT_EQ(tarvelix_hash_many(bits, &none, &length, 1, digest), expected) << length;
            if (length == 0) {
                EXPECT_EQ(hex_of(digest, static_cast<std::size_t>(bits / 8)), empty);
            }
            EXPECT_EQ(int{tarvelix::hash_many(bits, {&message, 1}, {digest, sizeof digest})},
                      expected)
                << length;
        }
        EXPECT_EQ(tarvelix::Hasher(bits).update(nullptr, 0).finalize().hex(), empty);
    }
}

// The digests of hash_many must not overlap what it reads: the messages are read group by group
// while earlier groups' digests are written, so an overlap would hash bytes the call itself
// wrote. Each case places the digests of 1,000 messages somewhere in one arena; the call is
// refused and writes nothing where they overlap, and is right where they only touch.
TEST(HashMany, DigestsOverlappingWhatIsReadAreRefused) {
    constexpr std::size_t kCount = 1000, kLength = 40, kBits = 256, kDigest = kBits / 8;
    constexpr std::size_t kMessages = kCount * kLength, kDigests = kCount * kDigest;
    // The messages, then room for digests after them.
    std::vector<std::uint8_t> arena = random_message(kMessages + kDigests, 36);
    std::vector<const std::uint8_t*> pointers;
    std::vector<std::size_t> lengths(kCount, kLength);
    std::vector<std::span<const std::uint8_t>> spans;
    for (std::size_t i = 0; i < kCount; ++i) {
        pointers.push_back(arena.data() + i * kLength);
        spans.emplace_back(pointers.back(), kLength);
    }
    std::vector<std::uint8_t> expected(kDigests);
    ASSERT_EQ(tarvelix::hash_many(kBits, spans, expected), tarvelix::HASH_SUCCESS);

    const struct {
        const char* name;
        std::size_t at;  // where the digests start in the arena
        bool refused;
    } cases[] = {
        {"over the first messages", 0, true},
        {"over the middle messages", kMessages / 2, true},
        {"from inside the last message", kMessages - 1, true},
        {"right after the messages", kMessages, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> before = arena;
        std::uint8_t* digests = arena.data() + c.at;
        const int rc = tarvelix_hash_many(kBits, pointers.data(), lengths.data(), kCount, digests);
        EXPECT_EQ(rc, c.refused ? TARVELIX_FAIL : TARVELIX_SUCCESS);
        const auto cpp = tarvelix::hash_many(kBits, spans, {digests, kDigests});
        EXPECT_EQ(int{cpp}, rc);
        if (c.refused) {
            EXPECT_EQ(arena, before);
        } else {
            EXPECT_EQ(hex_of(digests, kDigests), hex_of(expected.data(), kDigests));
        }
        arena = before;
    }

    // Digests over the arrays the C call reads, and over the spans the C++ call reads.
    std::vector<std::uint8_t> digests(kDigests);
    std::vector<std::size_t> wide_lengths(kDigests / sizeof(std::size_t) + kCount, kLength);
    EXPECT_EQ(tarvelix_hash_many(kBits, pointers.data(), wide_lengths.data(), kCount,
                                 reinterpret_cast<std::uint8_t*>(wide_lengths.data() + 1)),
              TARVELIX_FAIL);
    EXPECT_EQ(wide_lengths, std::vector<std::size_t>(wide_lengths.size(), kLength));
    std::vector<const std::uint8_t*> wide_pointers(kDigests / sizeof(void*) + kCount);
    for (std::size_t i = 0; i < wide_pointers.size(); ++i)
        wide_pointers[i] = pointers[i % kCount];
    const std::vector<const std::uint8_t*> pointers_before = wide_pointers;
    EXPECT_EQ(tarvelix_hash_many(kBits, wide_pointers.data() + kDigests / sizeof(void*) - 1,
                                 lengths.data(), kCount,
                                 reinterpret_cast<std::uint8_t*>(wide_pointers.data())),
              TARVELIX_FAIL);
    EXPECT_EQ(wide_pointers, pointers_before);
    std::vector<std::span<const std::uint8_t>> wide_spans(kDigests / sizeof spans[0] + kCount,
                                                          spans[0]);
    EXPECT_EQ(tarvelix::hash_many(kBits, {wide_spans.data() + 1, kCount},
                                  {reinterpret_cast<std::uint8_t*>(wide_spans.data()), kDigests}),
              tarvelix::HASH_FAIL);
}

}  // namespace
