// SPDX-License-Identifier: MIT
// The known-answer library directly: the generator, the shipped files against a fresh
// generation, and the parser on good and malformed input.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "answer_file.h"
#include "answer_sets.h"
#include "digest.h"
#include "prng.h"
#include "test_helpers_internal.h"

namespace tarvelix::kat {
namespace {

namespace fs = std::filesystem;
using tarvelix::testing::read_file;

// Checks the known-answer library in memory, apart from the shipped files it reads from
// KAT_ANSWERS_DIR. The generator's bytes are held against fixed hex, its files against the shipped
// ones, and the digest helpers against digest_hex from the test support. parse_text then gets a
// generated file and hand-written text; it gives entries, or an error with a line and a message,
// so the tests look at error before they touch entries.
const fs::path kAnswers = KAT_ANSWERS_DIR;

std::string digest_of(int hashbitlen, std::string_view text) {
    return tarvelix::testing::digest_hex(hashbitlen, text);
}

// Bytes computed from the header's description by a separate transcription of splitmix64,
// so that the files and their description cannot drift apart together.
TEST(KatGenerator, FollowsTheDescriptionInTheHeaders) {
    // name holds eight characters and the closing NUL. seed_of packs the characters with the first
    // one on top: 'S' is 0x53, 'h' is 0x68, and so on to 'g', 0x67.
    const struct {
        const char name[9];
        std::uint64_t seed;
        std::string first_bytes;
    } cases[] = {
        {"ShortMsg", 0x53686F72744D7367, "694798C7C9CA5E7EDE87"},
        {"Long-Msg", 0x4C6F6E672D4D7367, "C4C64606D1B0E92F9350"},
        {"MonteCar", 0x4D6F6E7465436172, "A2357F98B32F7367FCE8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(seed_of(c.name), c.seed) << c.name;
        std::vector<std::uint8_t> bytes(c.first_bytes.size() / 2);
        ByteStream(c.seed).fill(bytes);
        EXPECT_EQ(hex_text(bytes), c.first_bytes) << c.name;
    }
    // The stream is one stream: filling in pieces gives the same bytes as in one go.
    std::vector<std::uint8_t> whole(29), pieces(29);
    ByteStream(7).fill(whole);
    // The pieces are 3, 13 and 13 bytes, so the stream has to remember where it stopped between
    // fills; starting each fill afresh would make them differ from whole.
    ByteStream split(7);
    split.fill(std::span(pieces).first(3));
    split.fill(std::span(pieces).subspan(3, 13));
    split.fill(std::span(pieces).subspan(16));
    EXPECT_EQ(whole, pieces);
    // whole and pieces could agree and both be wrong, so the start of the stream for seed 7 is
    // also pinned to fixed bytes.
    EXPECT_EQ(hex_text(std::span(whole).first(10)), "63CBE1E459320DD7044C");
}

// The extremely long file takes a second per length and is compared by the long tests.
TEST(KatSets, ShippedFilesAreWhatGenerateWrites) {
    for (const SetKind kind : {SetKind::kShort, SetKind::kLong, SetKind::kMonteCarlo}) {
        for (const int hashbitlen : kDigestLengths) {
            const std::string name = set_file_name(kind, hashbitlen);
            EXPECT_EQ(read_file(kAnswers / name), make_answer_file(kind, hashbitlen)) << name;
        }
    }
}

TEST(KatSets, ShortFileHoldsEveryLengthWithItsDigest) {
    const ParsedText parsed =
        parse_text(FileMode::kAnswers, make_answer_file(SetKind::kShort, 384));
    ASSERT_FALSE(parsed.error);
    ASSERT_EQ(parsed.entries.size(), 2048u);
    for (std::size_t i = 0; i < parsed.entries.size(); ++i) {
        const Entry& entry = parsed.entries[i];
        ASSERT_EQ(entry.bits, i);
        // Rounded up to whole bytes: 13 bits take 2 and 2047 take 256, while entry 0 is empty
        // although its Msg line shows 00.
        ASSERT_EQ(entry.message.size(), (i + 7) / 8);
        EXPECT_EQ(entry.md->hex(HexCase::upper),
                  tarvelix::testing::digest_hex(384, entry.message, static_cast<std::uint32_t>(i)));
    }
    EXPECT_EQ(parsed.entries[0].md->hex(HexCase::upper), digest_of(384, ""));
}

TEST(KatDigest, RepeatedTextAndOneMessageAgree) {
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += "xyz";
    // 3000 bytes in 32-byte blocks: three does not divide 32, so copies of the text run across
    // block ends. One copy must equal the plain text and no copies the empty message.
    EXPECT_EQ(digest_repeated(256, "xyz", 1000).hex(HexCase::upper), digest_of(256, text));
    EXPECT_EQ(digest_repeated(512, "abc", 1).hex(HexCase::upper), digest_of(512, "abc"));
    EXPECT_EQ(digest_repeated(224, "abc", 0).hex(HexCase::upper), digest_of(224, ""));
}

// Each checkpoint is the 1000th of a chain that carries on, written here step by step.
TEST(KatDigest, MonteCarloFollowsItsRule) {
    std::array<std::uint8_t, kMonteCarloBytes> seed{};
    // 31 is odd, so the 128 bytes all differ and a step that moves or drops the wrong ones changes
    // the digest.
    for (std::size_t i = 0; i < seed.size(); ++i)
        seed[i] = static_cast<std::uint8_t>(i * 31 + 5);
    MonteCarlo chain(seed);
    std::vector<std::uint8_t> msg(seed.begin(), seed.end());
    for (int checkpoint = 0; checkpoint < 2; ++checkpoint) {
        std::string md;
        for (int i = 0; i < 1000; ++i) {
            md = tarvelix::testing::digest_hex(224, msg, 1024);
            std::vector<std::uint8_t> next;
            for (std::size_t k = 0; k < md.size(); k += 2)
                next.push_back(static_cast<std::uint8_t>(std::stoi(md.substr(k, 2), nullptr, 16)));
            // The next message is the digest put before the old message and cut to 128 bytes: at
            // 224 bits, 28 new bytes, then the first 100 old ones, the last 28 falling off.
            next.insert(next.end(), msg.begin(), msg.end());
            next.resize(kMonteCarloBytes);
            msg = next;
        }
        // msg is not reset between rounds, so the second checkpoint is digest 2000 of the chain.
        // next_checkpoint has to keep the whole message, not just the digest it returned.
        EXPECT_EQ(chain.next_checkpoint(224).hex(HexCase::upper), md) << checkpoint;
    }
}

// Stands under different messages in the parser tests: there it needs to have the right form, 64
// hex digits, and is not compared with a computed digest.
constexpr const char* kMd256 = "33BD038ED2D9FB65CF2F4F0811E49957207809AAD5F17B57C59CDFD5A268B609";

std::string md_line() {
    return std::string("MD = ") + kMd256 + "\n";
}

// 256 digits are the 128 bytes a Seed needs, each 0xAA. The line ends itself, but the empty line
// that closes the entry is left to the caller.
std::string seed_line() {
    return "Seed = " + std::string(256, 'A') + "\n";
}

TEST(KatParser, ReadsEveryFormOfEntry) {
    const std::string lower_md = "MD = " + std::string(56, 'a') + "\r\n";
    const std::string file = "# comment\n\nLen = 0\nMsg = 00\n" + md_line() +
                             "\n\n# between\nLen = 13\r\nMsg = abC8\r\n" + lower_md +
                             "\nRepeat = 3\nText = a b\n" + md_line() + "\n" + seed_line() +
                             "\nj = 0\n" + md_line() + "\nj = 1\n" + md_line();
    const ParsedText parsed = parse_text(FileMode::kAnswers, file);
    ASSERT_FALSE(parsed.error) << parsed.error->line << ": " << parsed.error->message;
    ASSERT_EQ(parsed.entries.size(), 6u);
    const Entry& empty = parsed.entries[0];
    EXPECT_EQ(empty.kind, EntryKind::kMessage);
    EXPECT_EQ(empty.bits, 0u);
    EXPECT_TRUE(empty.message.empty());
    EXPECT_EQ(empty.md_line, 5u);
    const Entry& partial = parsed.entries[1];
    EXPECT_EQ(partial.first_line, 9u);
    EXPECT_EQ(partial.message, (std::vector<std::uint8_t>{0xAB, 0xC8}));
    EXPECT_EQ(partial.md->bits(), 224);  // lower case and a "\r\n" ending are read too
    EXPECT_EQ(parsed.entries[2].kind, EntryKind::kRepeat);
    EXPECT_EQ(parsed.entries[2].text, "a b");
    EXPECT_EQ(parsed.entries[2].repeat, 3u);
    EXPECT_EQ(parsed.entries[3].kind, EntryKind::kSeed);
    EXPECT_EQ(parsed.entries[3].message, std::vector<std::uint8_t>(128, 0xAA));
    EXPECT_EQ(parsed.entries[5].kind, EntryKind::kCheckpoint);
    EXPECT_EQ(parsed.entries[5].index, 1u);
    EXPECT_EQ(parsed.entries[5].md_line, 23u);
}

TEST(KatParser, ReadsVecwriterFilesWithTextMessages) {
    // The opening comment block marks the form in which Msg is text. 24 bits are then the three
    // characters abc, where as hex three digits would be refused as odd; the Len inside the
    // comment must not start an entry.
    const std::string file = "/*\n* Len = 5 in a comment\n*/\n\n\nLen = 24\nMsg = abc\n" +
                             md_line() + "\n\nLen = 0\nMsg = 0\n" + md_line() + "\n\n";
    const ParsedText parsed = parse_text(FileMode::kAnswers, file);
    ASSERT_FALSE(parsed.error) << parsed.error->message;
    ASSERT_EQ(parsed.entries.size(), 2u);
    EXPECT_EQ(parsed.entries[0].message, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(parsed.entries[1].bits, 0u);  // vecwriter's empty message, shown as "0"
}

TEST(KatParser, RefusesMalformedInputWithItsLine) {
    const std::string md = md_line();
    // line is where the fault is reported, counted from 1. An entry cut short by an empty line or
    // the end of the text is reported at its first line, as in the truncated entry; a wrong field
    // is reported at its own line, such as 6 for j = 2 after Seed, j = 0 and MD with empty lines
    // between.
    const struct {
        const char* what;
        FileMode mode;
        // A std::string so that the NUL case can hold its zero byte: its length is given as 9,
        // where a plain C string would end after Len = 8.
        std::string text;
        std::size_t line;
        std::string message;
    } cases[] = {
        {"Len without Msg", FileMode::kAnswers, "Len = 8\n" + md, 2,
         "Len = 8 is not followed by Msg"},
        {"Len cut short", FileMode::kAnswers, "Len = 8\n\nLen = 0\n", 1,
         "Len = 8 ends without Msg"},
        {"truncated entry", FileMode::kAnswers, "# x\nLen = 8\nMsg = 00", 2,
         "Len = 8 ends without MD"},
        {"hex too short for Len", FileMode::kAnswers, "Len = 12\nMsg = 00\n", 2,
         "Msg has 2 hex digits, but Len = 12 needs 4"},
        {"hex too long for Len", FileMode::kAnswers, "Len = 8\nMsg = 0000\n", 2,
         "Msg has 4 hex digits, but Len = 8 needs 2"},
        {"empty message not 00", FileMode::kAnswers, "Len = 0\nMsg = \n", 2,
         "Msg has 0 hex digits, but Len = 0 needs 2"},
        {"odd hex digit", FileMode::kAnswers, "Len = 8\nMsg = 0G\n", 2,
         "Msg holds 'G', which is not a hexadecimal digit"},
        {"odd number of digits", FileMode::kAnswers, "Len = 8\nMsg = 000\n", 2,
         "Msg has an odd number of hex digits"},
        {"control character", FileMode::kAnswers, "Len = 8\nMsg = 0\t\n", 2,
         "unexpected character 0x09 in column 8"},
        {"byte beyond ASCII", FileMode::kAnswers, "Len = 8\xff\n", 1,
         "unexpected character 0xFF in column 8"},
        {"NUL", FileMode::kAnswers, std::string("Len = 8\0\n", 9), 1,
         "unexpected character 0x00 in column 8"},
        {"unused bits set", FileMode::kAnswers, "Len = 4\nMsg = F8\n", 2,
         "the unused low bits of Msg's last byte are not zero"},
        {"empty message not zero", FileMode::kAnswers, "Len = 0\nMsg = 01\n", 2,
         "the unused low bits of Msg's last byte are not zero"},
        {"Len with a sign", FileMode::kAnswers, "Len = +8\n", 1, "Len is not a decimal number"},
        {"Len with a leading zero", FileMode::kAnswers, "Len = 08\n", 1,
         "Len is not a decimal number"},
        {"Len past 32 bits", FileMode::kAnswers, "Len = 4294967296\n", 1,
         "Len is too large (at most 4294967295)"},
        {"Repeat past all sense", FileMode::kAnswers, "Repeat = 99999999999999999999999\n", 1,
         "Repeat is too large (at most 68719476736)"},
        {"Repeat too large for its Text", FileMode::kAnswers, "Repeat = 68719476736\nText = ab\n",
         2, "Repeat = 68719476736 is too large: the message would pass 68719476736 bytes"},
        {"Repeat without Text", FileMode::kAnswers, "Repeat = 2\nMsg = 00\n", 2,
         "Repeat = 2 is not followed by Text"},
        {"empty Text", FileMode::kAnswers, "Repeat = 2\nText = \n", 2, "Text is empty"},
        {"MD of no digest length", FileMode::kAnswers, "Len = 8\nMsg = 00\nMD = 0011\n", 3,
         "MD has 4 hex digits, not 56, 64, 96 or 128"},
        {"MD not hex", FileMode::kAnswers,
         "Len = 8\nMsg = 00\nMD = " + std::string(63, '0') + "x\n", 3,
         "MD holds 'x', which is not a hexadecimal digit"},
        {"Msg without Len", FileMode::kAnswers, "Msg = 00\n", 1, "Msg does not follow a Len line"},
        {"MD alone", FileMode::kAnswers, "\n" + md, 2, "MD does not follow an entry"},
        {"unknown field", FileMode::kAnswers, "COUNT = 3\n", 1, "unknown field 'COUNT'"},
        {"not a field", FileMode::kAnswers, "Len=8\n", 1,
         "not an entry line of the form 'Key = value'"},
        {"entries run together", FileMode::kAnswers, "Len = 0\nMsg = 00\n" + md + "Len = 0\n", 4,
         "an empty line must end the entry before Len"},
        {"short Seed", FileMode::kAnswers, "Seed = 00\n", 1,
         "Seed has 2 hex digits, but needs 256"},
        {"j without Seed", FileMode::kAnswers, "j = 0\n" + md, 1, "j = 0 does not follow a Seed"},
        {"j out of order", FileMode::kAnswers, seed_line() + "\nj = 0\n" + md + "\nj = 2\n", 6,
         "j = 2 where j = 1 was expected"},
        {"chain broken by another entry", FileMode::kAnswers,
         seed_line() + "\nLen = 0\nMsg = 00\n" + md + "\nj = 0\n" + md, 7,
         "j = 0 does not follow a Seed"},
        {"chain changing length", FileMode::kAnswers,
         seed_line() + "\nj = 0\n" + md + "\nj = 1\nMD = " + std::string(56, '0') + "\n", 7,
         "MD has 56 hex digits, but the chain started with 64"},
        {"unclosed vecwriter header", FileMode::kAnswers, "/*\n* x\n", 2,
         "the comment opened on line 1 is not closed"},
        {"vecwriter text too short", FileMode::kAnswers, "/*\n*/\nLen = 32\nMsg = abc\n", 4,
         "Msg has 3 characters, but Len = 32 needs 4"},
        {"vecwriter text and a partial byte", FileMode::kAnswers, "/*\n*/\nLen = 20\nMsg = abc\n",
         4, "Len = 20 is not a whole number of characters"},
        {"MD in a request", FileMode::kRequest, "Len = 0\nMsg = 00\n" + md, 3,
         "a request holds no MD lines"},
        {"answered j in a request", FileMode::kRequest, seed_line() + "\nj = 0\n" + md, 4,
         "a request holds no MD lines"},
    };
    for (const auto& c : cases) {
        const ParsedText parsed = parse_text(c.mode, c.text);
        ASSERT_TRUE(parsed.error) << c.what;
        EXPECT_EQ(parsed.error->line, c.line) << c.what;
        EXPECT_EQ(parsed.error->message, c.message) << c.what;
    }
}

TEST(KatParser, RefusesALineLongerThanTheLimit) {
    const ParsedText parsed =
        parse_text(FileMode::kAnswers, "Len = 8\nMsg = " + std::string(kMaxLineBytes, '0'));
    ASSERT_TRUE(parsed.error);
    EXPECT_EQ(parsed.error->line, 2u);
    EXPECT_EQ(parsed.error->message, "line longer than 16777216 bytes");
}

}  // namespace
}  // namespace tarvelix::kat
