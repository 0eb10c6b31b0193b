// SPDX-License-Identifier: MIT
// The checksum-line parser, name escaping, message quoting and the names of the progress display
// of tarvelixsum, as tables.
#include <gtest/gtest.h>

#include <clocale>
#include <random>

#include "check_line.h"
#include "display_name.h"
#include "hex.h"
#include "name_escape.h"
#include "posix_only.h"
#include "sum_line.h"

namespace tarvelixsum {
namespace {

using namespace tarvelix::common;

// Feeds tables of inputs with known results to the text functions of tarvelixsum, and adds one run
// of random lines for the parser. The parser takes its Spacing by reference and carries the
// decision from one line to the next in it, so a test either gives every line a fresh one or
// shares one between two lines on purpose. The display test also sets the locale of the whole
// process and puts it back at the end. The digit strings here are the smallest valid digests, four
// bits to a digit: 56 digits make 224 bits.
const std::string k224(56, 'a'), k256(64, 'b'), k384(96, 'c'), k512(128, 'd');

// One line and what the parser should make of it. The defaults describe a GNU line without the
// binary mark, so a row spells out format and binary only where it differs.
struct LineCase {
    std::string line;
    LineKind kind;
    // Stays 0 in rows that are not entries, where it is not compared.
    int bits = 0;
    std::string name = {};
    LineFormat format = LineFormat::kGnu;
    // True for the form with a star before the name, as in " *a b ", where the trailing space
    // still belongs to the name.
    bool binary = false;
};

// Each case starts from an undecided spacing.
const LineCase kLineCases[] = {
    {"", LineKind::kSkip},
    {"\r", LineKind::kSkip},
    {"# " + k256 + "  a", LineKind::kSkip},
    {" # comment", LineKind::kImproper},
    {"   ", LineKind::kImproper},
    {k224 + "  a", LineKind::kEntry, 224, "a"},
    {k256 + "  a", LineKind::kEntry, 256, "a"},
    {k384 + " *a b ", LineKind::kEntry, 384, "a b ", LineFormat::kGnu, true},
    {k512 + "  a\r", LineKind::kEntry, 512, "a"},
    {"\t " + k256 + "  a", LineKind::kEntry, 256, "a"},
    {k256 + "\ta", LineKind::kEntry, 256, "a"},
    {k256 + " a", LineKind::kEntry, 256, "a"},  // single space, decided by this line
    {k256 + "  ", LineKind::kEntry, 256, " "},
    {k256 + " ", LineKind::kImproper},
    {k256, LineKind::kImproper},
    {k256 + "b  a", LineKind::kImproper},           // 65 digits
    {k256.substr(1) + "  a", LineKind::kImproper},  // 63
    {std::string(120, 'e') + "  a", LineKind::kImproper},
    {k256 + "x a", LineKind::kImproper},
    {"\\" + k256 + "  a\\\\b\\nc\\rd", LineKind::kEntry, 256, "a\\b\nc\rd"},
    {"\\" + k256 + "  a\\x", LineKind::kImproper},
    {"\\" + k256 + "  a\\", LineKind::kImproper},
    {k256 + "  a\\nb", LineKind::kEntry, 256, "a\\nb"},  // no leading backslash: raw
    {k256 + std::string("  a\0b", 5), LineKind::kEntry, 256, "a"},
    {"TARVELIX-224 (a) = " + k224, LineKind::kEntry, 224, "a", LineFormat::kTag},
    {"TARVELIX-512(a)=" + k512, LineKind::kEntry, 512, "a", LineFormat::kTag},
    {"TARVELIX-384 (x) = (y) = " + k384, LineKind::kEntry, 384, "x) = (y", LineFormat::kTag},
    {"TARVELIX-256 (a) =\t" + k256 + "\r", LineKind::kEntry, 256, "a", LineFormat::kTag},
    {"\\TARVELIX-256 (a\\nb) = " + k256, LineKind::kEntry, 256, "a\nb", LineFormat::kTag},
    {"TARVELIX-256 (a) = " + k224, LineKind::kImproper},  // length and tag disagree
    {"TARVELIX-256 (a) = " + k256 + " ", LineKind::kImproper},
    {"TARVELIX-256 (a) " + k256, LineKind::kImproper},
    {"TARVELIX-256  (a) = " + k256, LineKind::kImproper},
    {"TARVELIX-255 (a) = " + k256, LineKind::kImproper},
    {"TARVELIX (a) = " + k256, LineKind::kImproper},
    {"TARVELIX-256 (a = " + k256, LineKind::kImproper},
    {"tarvelix-256 (a) = " + k256, LineKind::kImproper},
    {"TARVELIX-256 (", LineKind::kImproper},
    {"TARVELIX-256", LineKind::kImproper},
    {"\\", LineKind::kImproper},
};

TEST(CheckLine, ParsesEachForm) {
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(c.line);
        Spacing spacing = Spacing::kUndecided;
        const ParsedLine parsed = parse_check_line(c.line, spacing);
        EXPECT_EQ(parsed.kind, c.kind);
        // A skipped or improper line promises nothing about its entry, so only the kind is
        // compared for those rows.
        if (c.kind != LineKind::kEntry) continue;
        EXPECT_EQ(parsed.entry.bits, c.bits);
        EXPECT_EQ(parsed.entry.name, c.name);
        EXPECT_EQ(parsed.entry.format, c.format);
        EXPECT_EQ(parsed.entry.binary, c.binary);
    }
}

TEST(CheckLine, DigestInEitherCase) {
    const std::string digits = "0123456789abcdefABCDEF";
    const std::string hex = digits + digits + std::string(64 - 2 * digits.size(), '0');
    const std::string lower = "0123456789abcdefabcdef0123456789abcdefabcdef" + std::string(20, '0');
    for (const std::string& line : {hex + "  a", "TARVELIX-256 (a) = " + hex}) {
        SCOPED_TRACE(line);
        Spacing spacing = Spacing::kUndecided;
        const ParsedLine parsed = parse_check_line(line, spacing);
        ASSERT_EQ(parsed.kind, LineKind::kEntry);
        EXPECT_EQ(tarvelix::to_hex(std::span(parsed.entry.digest).first(32)), lower);
    }
}

// A byte next to a digit range, or one with the high bit set, is no digit, in a byte's first
// digit or its second, at the start of the digest or at its end.
TEST(CheckLine, NoOtherByteIsADigit) {
    for (const char bad : {'/', ':', '@', 'G', '`', 'g', ' ', '\x80', '\xb0', '\xe6', '\xff'}) {
        for (const std::size_t at :
             {std::size_t{0}, std::size_t{1}, std::size_t{62}, std::size_t{63}}) {
            std::string hex = k256;
            hex[at] = bad;
            for (const std::string& line : {hex + "  a", "TARVELIX-256 (a) = " + hex}) {
                SCOPED_TRACE(testing::Message() << line << " at " << at);
                Spacing spacing = Spacing::kUndecided;
                EXPECT_EQ(parse_check_line(line, spacing).kind, LineKind::kImproper);
            }
        }
    }
}

// The first GNU line fixes the spacing; a line in the other form is improper after it.
TEST(CheckLine, FirstLineDecidesSpacing) {
    // The kind and name are those expected of the second line; the name counts only if that line
    // is an entry.
    struct Case {
        std::string first, second;
        LineKind kind;
        std::string name;
    };
    const Case cases[] = {
        {k256 + "  a", k256 + " b", LineKind::kImproper, ""},
        {k256 + " *a", k256 + " b", LineKind::kImproper, ""},
        {k256 + " a", k256 + "  b", LineKind::kEntry, " b"},
        {k256 + " a", k256 + " *b", LineKind::kEntry, "*b"},
        {"TARVELIX-256 (a) = " + k256, k256 + " b", LineKind::kEntry, "b"},  // tags decide nothing
        {"junk", k256 + " b", LineKind::kEntry, "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + " / " + c.second);
        Spacing spacing = Spacing::kUndecided;
        // Called for its effect on spacing alone. After "a" with a single space, a second line
        // with two spaces is still an entry, but its name is " b", since the extra space now
        // belongs to the name.
        parse_check_line(c.first, spacing);
        const ParsedLine parsed = parse_check_line(c.second, spacing);
        EXPECT_EQ(parsed.kind, c.kind);
        if (c.kind == LineKind::kEntry) {
            EXPECT_EQ(parsed.entry.name, c.name);
        }
    }
}

// Whatever the bytes, the parser answers (the sanitizer builds check how it gets there).
TEST(CheckLine, AnyBytesGiveAnAnswer) {
    // A fixed seed gives the same lines in every run, so a failure can be repeated.
    std::mt19937 rng(3);
    const std::string alphabet = "0123456789abcdefABCDEF \t*\\()=nr\r\n\0#TARVELIX-2563841x";
    for (int i = 0; i < 20000; ++i) {
        std::string line;
        const std::size_t length = rng() % 160;
        for (std::size_t j = 0; j < length; ++j)
            line += rng() % 4 == 0 ? static_cast<char>(rng()) : alphabet[rng() % alphabet.size()];
        // About a third of the lines get a valid beginning, because random bytes would hardly ever
        // form 64 digits in a row and the code that reads names would go almost untested.
        if (rng() % 3 == 0) line = (rng() % 2 ? "TARVELIX-256 (" : k256 + "  ") + line;
        // Starts from any of the values 0 to 2, so lines do not all meet the parser in the same
        // state.
        Spacing spacing = static_cast<Spacing>(rng() % 3);
        const ParsedLine parsed = parse_check_line(line, spacing);
        if (parsed.kind == LineKind::kEntry) {
            // The digest length is the one thing that must hold for an entry whatever the bytes
            // were.
            EXPECT_TRUE(parsed.entry.bits == 224 || parsed.entry.bits == 256 ||
                        parsed.entry.bits == 384 || parsed.entry.bits == 512);
        }
    }
}

TEST(NameEscape, EscapeAndUnescape) {
    struct Case {
        std::string name, escaped;
    };
    const Case cases[] = {
        {"plain", "plain"},       {"a\\b", "a\\\\b"}, {"a\nb", "a\\nb"}, {"a\rb", "a\\rb"},
        {"\\\n\r", "\\\\\\n\\r"}, {"tab\t", "tab\t"}, {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A name needs escaping exactly when its escaped form differs from it: backslash, newline
        // and carriage return do, a tab does not.
        EXPECT_EQ(needs_escape(c.name), c.name != c.escaped);
        EXPECT_EQ(escape_name(c.name), c.escaped);
        EXPECT_EQ(unescape_name(c.escaped), c.name);
    }
    // A backslash must be followed by a backslash, n or r. One at the end, or before another
    // character, makes the whole name invalid instead of being kept as it is. "\\t" here is a
    // backslash and a t, not a tab.
    for (const char* bad : {"\\", "a\\", "\\t", "\\x41", "\\0"})
        EXPECT_EQ(unescape_name(bad), std::nullopt) << bad;
}

// Known answers from coreutils 9.1's messages.
TEST(NameEscape, QuotesLikeCoreutils) {
    struct Case {
        std::string name;
        // Decides whether bytes above 0x7F may form characters: c3 a9 is quoted in octal when
        // false and left alone when true, while a lone c3 is quoted even then.
        bool utf8;
        std::string quoted;
    };
    const Case cases[] = {
        {"plain-name_1.txt", false, "plain-name_1.txt"},
        {"", false, "''"},
        {"a b", false, "'a b'"},
        {"a:b", false, "'a:b'"},
        {"a\nb", false, "'a'$'\\n''b'"},
        {"\x01", false, "''$'\\001'"},
        {"it's", false, "\"it's\""},
        {"a'b\"c", false, "'a'\\''b\"c'"},
        {"~x", false, "'~x'"},
        {"a~", false, "a~"},
        {"{", false, "'{'"},
        {"{}", false, "{}"},
        {"a'\n", false, "'''a'\\'''$'\\n'"},
        {"\x01'\n", false, "'\\001'\\'''$'\\n'"},
        {"\xc3\xa9", false, "''$'\\303\\251'"},
        {"\xc3\xa9", true, "\xc3\xa9"},
        {"\xc2\x80", true, "''$'\\302\\200'"},
        {"\xc3", true, "''$'\\303'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quote_name(c.name, c.utf8), c.quoted);
    }
}

// A name, the width it may take and the text expected. A name that is too long keeps its end: 16
// columns cut to 15 leave 12 after the three dots, which hold "sub/file.iso".
struct DisplayCase {
    std::string name;
    bool utf8;
    std::size_t columns;
    std::string shown;
};

// Nothing a terminal would act on reaches it, and a cut never splits a character.
const DisplayCase kDisplayCases[] = {
    {"plain.txt", false, 80, "plain.txt"},
    {"", false, 80, ""},
    {"new\nline\r\x1b[2J\x7f", false, 80, "new?line??[2J?"},
    {"caf\xc3\xa9", false, 80, "caf??"},
    {"caf\xc3\xa9", true, 80, "caf\xc3\xa9"},
    {"bad\xff\xc3", true, 80, "bad??"},
    {"\xe2\x80\xae"
     "evil",
     true, 80, "?evil"},  // would turn the rest around
    {"dir/sub/file.iso", false, 16, "dir/sub/file.iso"},
    {"dir/sub/file.iso", false, 15, "...sub/file.iso"},
    {"dir/sub/file.iso", false, 12, ".../file.iso"},
    {"dir/sub/file.iso", false, 3, "..."},
    {"dir/sub/file.iso", false, 2, ".."},
    {"dir/sub/file.iso", false, 0, ""},
    {"\xe6\x97\xa5\xe6\x9c\xac.txt", true, 8, "\xe6\x97\xa5\xe6\x9c\xac.txt"},  // two wide
    {"\xe6\x97\xa5\xe6\x9c\xac.txt", true, 7, "....txt"},  // half a character would not do
    {"\xe6\x97\xa5\xe6\x9c\xac.txt", true, 9, "\xe6\x97\xa5\xe6\x9c\xac.txt"},
};

TEST(DisplayName, ShowsOnlyWhatATerminalPrintsAndFitsTheColumns) {
    TARVELIX_POSIX_ONLY(
        "msvcrt has no UTF-8 locale, and the progress line that shows these names is not built "
        "there");
    const std::string before = std::setlocale(LC_ALL, nullptr);
    for (const DisplayCase& c : kDisplayCases) {
        SCOPED_TRACE(c.name + " in " + std::to_string(c.columns));
        ASSERT_NE(std::setlocale(LC_ALL, c.utf8 ? "C.UTF-8" : "C"), nullptr);
        const std::string shown = display_name(c.name, c.utf8, c.columns);
        EXPECT_EQ(shown, c.shown);
        EXPECT_LE(display_width(shown, c.utf8), c.columns);
    }
    std::setlocale(LC_ALL, before.c_str());
}

TEST(SumLine, EachFormat) {
    const std::uint8_t digest[28] = {0xAB, 0x01};
    const std::string hex = "ab01" + std::string(52, '0');
    struct Case {
        SumStyle style;
        std::string name, line;
    };
    const Case cases[] = {
        {{224}, "a", hex + "  a\n"},
        {{224, false, true}, "a", hex + " *a\n"},
        {{224, true}, "a", "TARVELIX-224 (a) = " + hex + "\n"},
        {{224}, "a\nb", "\\" + hex + "  a\\nb\n"},
        {{224, true}, "a\\b", "\\TARVELIX-224 (a\\\\b) = " + hex + "\n"},
        {{224, false, false, false, '\0'}, "a\nb", hex + "  a\nb" + std::string(1, '\0')},
        {{224, false, false, true}, "a\nb", hex + "\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sum_line(digest, c.name, c.style), c.line);
    const auto check_name = [](std::string_view name) {
        std::string line = "x";
        append_check_name(line, name);
        return line;
    };
    EXPECT_EQ(check_name("a\rb"), "x\\a\\rb");
    EXPECT_EQ(check_name("a b"), "xa b");
}

}  // namespace
}  // namespace tarvelixsum
