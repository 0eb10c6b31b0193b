// SPDX-License-Identifier: MIT
// Tarvelix-1 and vecwriter as a user runs them: their output, files and exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_helpers_internal.h"

namespace tarvelix::testing {
namespace {

namespace fs = std::filesystem;

// Starts the two programs as child processes in temporary directories and compares their output,
// exit status and files with expected text, byte for byte. The Tarvelix1 fixture lays out its
// input files afresh for each test, and hash() runs the program among them so that bare names
// resolve. The vecwriter tests rebuild a whole file with expected_vector_file. Expected digests
// come from digest_hex, so what is tested is that the programs agree with the library.
const std::string kUsage =
    "Tarvelix-1 implementation for SHA-3 hash competition\n"
    "Produces hash of a file.\nUsage Tarvelix-1.exe <bitlength> <filename>\n";

std::string hash_line(int hashbitlen, std::string_view content) {
    return "Hash Value = " + digest_hex(hashbitlen, content) + "\n";
}

// Files every case can name: "abc" holds the three bytes, "long" 2049 bytes (two full chunks
// and one byte), "chunk" exactly one chunk, "empty" nothing, "dir" is a directory.
class Tarvelix1 : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.write("abc", "abc");
        dir_.write("long", long_content());
        dir_.write("chunk", std::string(1024, 'x'));
        dir_.write("empty", "");
        fs::create_directory(dir_.path() / "dir");
    }
    static std::string long_content() {
        std::string content;
        for (int i = 0; i < 2049; ++i)
            content += static_cast<char>(i * 7 + 1);
        return content;
    }
    RunResult hash(const std::vector<std::string>& args) const {
        std::vector<std::string> command{TARVELIX1_PATH};
        command.insert(command.end(), args.begin(), args.end());
        return run(command, dir_.path());
    }
    TempDir dir_;
};

TEST_F(Tarvelix1, PrintsDigestUsageOrFailure) {
    const struct {
        std::vector<std::string> args;
        std::string out;
        int status;
    } cases[] = {
        {{}, kUsage, 255},
        {{"256"}, kUsage, 255},
        {{"256", "abc", "extra"}, kUsage, 255},
        {{"256", "missing"}, "Unable to open file missing \n", 255},
        {{"100", "missing"}, "Unable to open file missing \n", 255},  // the file is opened first
        {{"100", "abc"}, "Hash Failed - Return value - 2\n", 2},
        {{"-224", "abc"}, "Hash Failed - Return value - 2\n", 2},
        {{"abc", "abc"}, "Hash Failed - Return value - 2\n", 2},
        {{"4294967552", "abc"}, "Hash Failed - Return value - 2\n", 2},  // no wrap to 256
        {{"-4294967040", "abc"}, "Hash Failed - Return value - 2\n", 2},
        {{"99999999999999999999999", "abc"}, "Hash Failed - Return value - 2\n", 2},
        {{"-2147483648", "abc"}, "Hash Failed - Return value - 2\n", 2},
#if defined(_WIN32)
        {{"256", "dir"}, "Unable to open file dir \n", 255},  // Windows opens no directory
#else
        {{"256", "dir"}, "Unable to read file dir \n", 255},
#endif
        {{"256", "empty"}, hash_line(256, ""), 0},
        {{" +256xyz", "abc"}, hash_line(256, "abc"), 0},  // read as atoi reads it
        {{"224", "abc"}, hash_line(224, "abc"), 0},
        {{"256", "abc"}, hash_line(256, "abc"), 0},
        {{"384", "abc"}, hash_line(384, "abc"), 0},
        {{"512", "abc"}, hash_line(512, "abc"), 0},
        {{"256", "chunk"}, hash_line(256, std::string(1024, 'x')), 0},
        {{"224", "long"}, hash_line(224, long_content()), 0},
        {{"512", "long"}, hash_line(512, long_content()), 0},
    };
    for (const auto& c : cases) {
        const RunResult result = hash(c.args);
        std::string shown;
        for (const auto& arg : c.args)
            shown += "'" + arg + "' ";
        // Standard output is in text mode, as the file is: CRLF on Windows.
        EXPECT_EQ(result.out, text_mode(c.out)) << shown;
        EXPECT_EQ(result.err, "") << shown;
        EXPECT_EQ(result.status, c.status) << shown;
    }
}

// Names in any script, as UTF-8, through the arguments and into the message (on Windows by the
// programs' UTF-8 code page).
TEST_F(Tarvelix1, NamesInAnyScript) {
    const std::string name = "caf\u00e9-\u540d\u524d.txt";
    dir_.write(name, "abc");
    const RunResult found = hash({"256", name});
    EXPECT_EQ(found.out, text_mode(hash_line(256, "abc")));
    EXPECT_EQ(found.status, 0);
    const std::string missing = "na\u00efve-\u0444\u0430\u0439\u043b.bin";
    const RunResult refused = hash({"256", missing});
    EXPECT_EQ(refused.out, text_mode("Unable to open file " + missing + " \n"));
    EXPECT_EQ(refused.status, 255);
}

TEST_F(Tarvelix1, OutputThatCannotBeDeliveredIsAFailure) {
    TARVELIX_POSIX_ONLY("no /dev/full, and no shell to close a stream");
    for (const std::string redirect : {"> /dev/full", ">&-"}) {
        const RunResult result =
            run({"/bin/sh", "-c", std::string("exec \"$0\" 256 abc ") + redirect, TARVELIX1_PATH},
                dir_.path());
        EXPECT_NE(result.status, 0) << redirect;
        EXPECT_NE(result.err, "") << redirect;
    }
}

// ---------------------------------------------------------------------------------------------
// vecwriter

// The known-answer file as it must read, with digests from the library.
std::string expected_vector_file(int hashbitlen) {
    // The bit count stands apart from the text because the two need not agree: 43 characters make
    // 344 bits and 112 make 896, but the last entry shows "0" with a length of 0.
    const struct {
        std::uint32_t bits;
        std::string text;
    } messages[] = {
        {8, "0"},
        {16, "00"},
        {24, "abc"},
        {896,
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopq"
         "rlmnopqrsmnopqrstnopqrstu"},
        {344, "The quick brown fox jumps over the lazy dog"},
        {344, "The quick brown fox jumps over the lazy cog"},
        {0, "0"},
    };
    // Blanks and empty lines count, such as the blank that ends the "Test Name" line, because the
    // file is compared as one string.
    std::string text =
        "/*\n"
        "* Algorithm Name - Tarvelix-1\n"
        "* Test Name - Tarvelix Hash test \n"
        "* Description of Test - This test is done to compare the outputs of SHA-2 and "
        "Tarvelix-1\n"
        "* Message Digest being tested - Message digest length " +
        std::to_string(hashbitlen) +
        " bits\n"
        "*/\n\n\n";
    for (const auto& m : messages) {
        text += "Len = " + std::to_string(m.bits) + "\nMsg = " + m.text + "\n";
        // The count limits what is hashed, so the last message gives the digest of empty input
        // although its text has one byte.
        text += "MD = " + digest_hex(hashbitlen, bytes_of(m.text), m.bits) + "\n\n\n";
    }
    return text;
}

std::string vector_file_name(int hashbitlen) {
    return "tarvelix_" + std::to_string(hashbitlen) + ".txt";
}

TEST(Vecwriter, WritesTheFourKnownAnswerFiles) {
    const TempDir dir;
    const RunResult result = run({VECWRITER_PATH}, dir.path());
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
    for (const int hashbitlen : kDigestLengths) {
        const std::string text = read_file(dir.path() / vector_file_name(hashbitlen));
        EXPECT_EQ(text, text_mode(expected_vector_file(hashbitlen))) << hashbitlen;
    }
    // The last vector shows "0" but hashes nothing; the third is "abc".
    const std::string text = read_file(dir.path() / "tarvelix_256.txt");
    EXPECT_NE(text.find(text_mode("Len = 0\nMsg = 0\nMD = " + digest_hex(256, "") + "\n")),
              std::string::npos);
    EXPECT_NE(text.find(text_mode("MD = " + digest_hex(256, "abc") + "\n")), std::string::npos);
}

// Any argument is refused before anything is written: a typo must not replace the files here.
TEST(Vecwriter, RefusesAnyArgumentAndWritesNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {"--help"}, {"-h"}, {"out"}, {""}, {"tarvelix_224.txt", "more"}, {"-"},
    };
    for (const auto& arguments : cases) {
        const TempDir dir;
        const std::string earlier(100, '#');
        dir.write("tarvelix_224.txt", earlier);
        std::vector<std::string> command = {VECWRITER_PATH};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const RunResult result = run(command, dir.path());
        const std::string program = VECWRITER_PATH;
        EXPECT_EQ(
            result.err,
            text_mode(program + ": unexpected argument '" + arguments[0] + "'\nUsage: " + program +
                      "\nWrites the known-answer files tarvelix_224.txt to tarvelix_512.txt "
                      "into the current\ndirectory; it takes no arguments.\n"))
            << arguments[0];
        EXPECT_EQ(result.out, "") << arguments[0];
        EXPECT_EQ(result.status, 1) << arguments[0];
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
            << arguments[0];
        EXPECT_EQ(read_file(dir.path() / "tarvelix_224.txt"), earlier) << arguments[0];
    }
}

TEST(Vecwriter, ReplacesAnEarlierFile) {
    const TempDir dir;
    dir.write("tarvelix_224.txt", std::string(10000, '#'));
    EXPECT_EQ(run({VECWRITER_PATH}, dir.path()).status, 0);
    EXPECT_EQ(read_file(dir.path() / "tarvelix_224.txt"), text_mode(expected_vector_file(224)));
}

// A file that cannot be created, or written in full, stops the run there: the earlier files
// stay complete and the later ones are not attempted.
TEST(Vecwriter, StopsAtTheFirstFileItCannotWrite) {
    const struct {
        std::string blocker;
        bool to_dev_full;  // a symlink to /dev/full, else a directory of that name
        std::string out;
    } cases[] = {
        {"tarvelix_384.txt", false, "Couldn't open <tarvelix_384.txt> for write\n"},
        {"tarvelix_224.txt", false, "Couldn't open <tarvelix_224.txt> for write\n"},
        {"tarvelix_256.txt", true, "Couldn't write <tarvelix_256.txt>\n"},
    };
    for (const auto& c : cases) {
#if defined(_WIN32)
        if (c.to_dev_full) continue;  // Windows has no device that is always full
#endif
        const TempDir dir;
        if (c.to_dev_full) {
            fs::create_symlink("/dev/full", dir.path() / c.blocker);
        } else {
            fs::create_directory(dir.path() / c.blocker);
        }
        const RunResult result = run({VECWRITER_PATH}, dir.path());
        EXPECT_EQ(result.out, text_mode(c.out));
        EXPECT_EQ(result.status, 1);
        bool before = true;
        for (const int hashbitlen : kDigestLengths) {
            const std::string name = vector_file_name(hashbitlen);
            if (name == c.blocker) {
                before = false;
            } else if (before) {
                EXPECT_EQ(read_file(dir.path() / name), text_mode(expected_vector_file(hashbitlen)))
                    << name;
            } else {
                EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
            }
        }
    }
}

}  // namespace
}  // namespace tarvelix::testing
