// tarvelix-forge as a user runs it: its outputs confirmed by tarvelixsum and Tarvelix-1, its
// refusals and errors by message and status, and nothing left behind when it fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "forge.h"
#include "test_support.h"

namespace tarvelix::forge {
namespace {

namespace fs = std::filesystem;
using testing::run;
using testing::TempDir;

const std::string kForge = TARVELIX_FORGE_PATH;
using testing::kDigestLengths;

std::string random_text(std::mt19937& rng, std::size_t size) {
    const auto bytes = testing::random_bytes(rng, size);
    return {bytes.begin(), bytes.end()};
}

std::string sum_of(const fs::path& file, int bits) {
    const auto result = run({TARVELIXSUM_PATH, "-l", std::to_string(bits), "--no-names", file});
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out.substr(0, result.out.size() - 1);
}

// The lines printed are checksum lines: tarvelixsum -c, run in the directory, confirms them.
void expect_confirmed(const std::string& lines, const fs::path& dir) {
    const auto check = run({TARVELIXSUM_PATH, "-c", "-"}, dir, lines);
    EXPECT_EQ(check.status, 0) << lines << check.out << check.err;
}

std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Only the files the test made: no temporary output left over.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ForgeProgram, SecondPreimageAtEveryLengthAndSize) {
    std::mt19937 rng(1);
    for (const int bits : kDigestLengths) {
        const auto block = static_cast<std::size_t>(bits / 8);
        for (const std::size_t size : {std::size_t{5}, block, 2 * block, std::size_t{4099}}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(size) + " bytes");
            const TempDir dir;
            const auto file = dir.write("file", random_text(rng, size));
            const auto r =
                run({kForge, "second-preimage", "-l", std::to_string(bits), "file", "forged"},
                    dir.path());
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string digest = sum_of(file, bits);
            EXPECT_EQ(r.out, digest + "  file\n" + digest + "  forged\n");
            expect_confirmed(r.out, dir.path());
            EXPECT_NE(testing::read_file(dir.path() / "forged"), testing::read_file(file));
            EXPECT_EQ(fs::file_size(dir.path() / "forged"), size);
            const auto t = run({TARVELIX1_PATH, std::to_string(bits), "forged"}, dir.path());
            EXPECT_EQ(t.out, "Hash Value = " + upper(digest) + "\n");
        }
    }
}

TEST(ForgeProgram, LikeMakesTheChosenContentMatch) {
    std::mt19937 rng(2);
    const TempDir dir;
    const std::string original = "Pay Alice 100 euros. " + random_text(rng, 300);
    std::string wanted = original;
    wanted.replace(0, 20, "Pay Mallory 9999 EUR");
    dir.write("contract", original);
    dir.write("wanted", wanted);
    const auto r =
        run({kForge, "second-preimage", "--like", "wanted", "contract", "forged"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    expect_confirmed(r.out, dir.path());
    const std::string forged = testing::read_file(dir.path() / "forged");
    ASSERT_EQ(forged.size(), wanted.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < forged.size(); ++i)
        differing += forged[i] != wanted[i];
    EXPECT_LE(differing, 4u);
    EXPECT_EQ(forged.substr(0, 20), "Pay Mallory 9999 EUR");
}

TEST(ForgeProgram, PreimageFromADigestInEitherCase) {
    std::mt19937 rng(3);
    for (const int bits : kDigestLengths) {
        for (const std::size_t size : {std::size_t{0}, std::size_t{3}, std::size_t{777}}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(size) + " bytes");
            const TempDir dir;
            const auto file = dir.write("file", random_text(rng, size));
            const std::string digest = sum_of(file, bits);
            for (const std::string& text : {digest, upper(digest)}) {
                const auto r = run({kForge, "-l", std::to_string(bits), "preimage", text, "found"},
                                   dir.path());
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.out, digest + "  found\n");
                expect_confirmed(r.out, dir.path());
                EXPECT_EQ(fs::file_size(dir.path() / "found"), size);
            }
        }
    }
}

TEST(ForgeProgram, CollisionsStartWithThePrefixAndHoldAtEveryLength) {
    std::mt19937 rng(4);
    const TempDir dir;
    const std::string prefix = random_text(rng, 1001);
    dir.write("prefix", prefix);
    for (const int bits : kDigestLengths) {
        const auto r =
            run({kForge, "collide", "-l", std::to_string(bits), "prefix", "a", "b"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        expect_confirmed(r.out, dir.path());
        const std::string a = testing::read_file(dir.path() / "a");
        const std::string b = testing::read_file(dir.path() / "b");
        EXPECT_NE(a, b);
        EXPECT_EQ(a.substr(0, prefix.size()), prefix);
        EXPECT_EQ(b.substr(0, prefix.size()), prefix);
        for (const int other : kDigestLengths)
            EXPECT_EQ(sum_of(dir.path() / "a", other), sum_of(dir.path() / "b", other));
    }
}

// Read in pieces much smaller than the file: the streamed tail must still be right.
TEST(ForgeProgram, LargeFilesAreStreamed) {
    std::mt19937 rng(5);
    const TempDir dir;
    const auto file = dir.write("big", random_text(rng, (std::size_t{3} << 20) + 13));
    const auto r = run({kForge, "-v", "second-preimage", "big", "forged"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    expect_confirmed(r.out, dir.path());
    EXPECT_NE(r.err.find("hashed with the core in"), std::string::npos) << r.err;
    EXPECT_EQ(fs::file_size(dir.path() / "forged"), fs::file_size(file));
}

TEST(ForgeProgram, AnswersThatNoSuchMessageExists) {
    const TempDir dir;
    dir.write("short", "abcd");
    dir.write("out", "kept");
    // A 37-bit message's digest: no file holds 37 bits.
    const auto odd = digest_of(ChainEnd{0x12345678, 37}, 256);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"second-preimage", "short", "out"},
         "short: has no second preimage: a message of 32 bits or fewer is the only one with its "
         "digest\n"},
        {{"preimage", std::string(64, 'a'), "out"}, "no message has this digest: walking back"},
        {{"preimage", testing::hex(odd), "out"},
         "no file has this digest: it is the digest of a message of 37 bits, and a file holds "
         "whole bytes\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{kForge};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = run(argv, dir.path());
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("tarvelix-forge: " + c.err), std::string::npos) << r.err;
        EXPECT_EQ(testing::read_file(dir.path() / "out"), "kept");
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"out", "short"}));
}

TEST(ForgeProgram, UsageAndFileErrors) {
    const TempDir dir;
    dir.write("file", std::string(100, 'x'));
    dir.write("other", std::string(99, 'y'));
    dir.write("out", "kept");
    fs::create_directory(dir.path() / "locked");
    fs::permissions(dir.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const std::string usage = "Try '" + kForge + " --help' for more information.\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;  // the first line on standard error, after "tarvelix-forge: "
    };
    std::vector<Case> cases = {
        {{}, "missing command"},
        {{"forge"}, "unknown command: 'forge'"},
        {{"preimage", "00"}, "missing operand"},
        {{"collide", "file", "a", "b", "c"}, "extra operand 'c'"},
        {{"-l", "100", "preimage", "00", "out"},
         "invalid length: '100': the length must be 224, 256, 384 or 512"},
        {{"preimage", std::string(56, '0'), "out"},
         "invalid digest: '" + std::string(56, '0') +
             "': a 256-bit digest is 64 hexadecimal digits (choose the length with -l)"},
        {{"preimage", std::string(63, '0') + "g", "out"},
         "invalid digest: '" + std::string(63, '0') +
             "g': a 256-bit digest is 64 hexadecimal digits (choose the length with -l)"},
        {{"--like", "other", "collide", "file", "a", "b"}, "--like goes with second-preimage only"},
        {{"--threads", "0", "-l", "224", "preimage", std::string(56, '0'), "out"},
         "invalid number of threads: '0': it must be from 1 to 1024"},
        {{"second-preimage", "missing", "out"}, "missing: No such file or directory"},
        {{"second-preimage", "file", "file"},
         "file: is the same file as file; choose another output"},
        {{"second-preimage", "--like", "other", "file", "out"},
         "other: has 99 bytes, but file has 100; the forgery keeps the original's length"},
        {{"collide", "file", "out", "out"}, "out: is the same file as out; choose another output"},
        {{"collide", "file", "new", "./new"},
         "./new: is the same file as new; choose another output"},
        {{"collide", "file", "a", "nodir/b"}, "nodir/b: No such file or directory"},
    };
    // A digest of a message of 2^41 bytes: real, but too large to write and check.
    const auto huge = testing::hex(digest_of(ChainEnd{7, std::uint64_t{1} << 44}, 256));
    cases.push_back({{"preimage", huge, "out"},
                     "out: the message would be 2199023255552 bytes; refusing to write more "
                     "than 2^40"});
    // Root writes into a read-only directory all the same.
    if (geteuid() != 0)
        cases.push_back(
            {{"second-preimage", "file", "locked/out"}, "locked/out: Permission denied"});
    for (const Case& c : cases) {
        std::vector<std::string> argv{kForge};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = run(argv, dir.path());
        SCOPED_TRACE(r.err);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), kForge + ": " + c.err + "\n");
        EXPECT_EQ(testing::read_file(dir.path() / "out"), "kept");
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"file", "locked", "other", "out"}));
}

TEST(ForgeProgram, HelpAndVersion) {
    const auto help = run({kForge, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: " + kForge + " preimage", 0), 0u) << help.out;
    const auto version = run({kForge, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "tarvelix-forge (tarvelix) " TARVELIX_VERSION "\n");
}

}  // namespace
}  // namespace tarvelix::forge
