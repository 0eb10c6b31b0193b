// SPDX-License-Identifier: MIT
// The committed known-answer files, made once by a 64-bit little-endian build, against each
// target's own programs: vecwriter must write them byte for byte, and Tarvelix-1 must print
// each of their digests for the message beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "test_helpers_internal.h"

namespace tarvelix::testing {
namespace {

namespace fs = std::filesystem;

fs::path committed(int hashbitlen) {
    return fs::path(TARVELIX_KNOWN_ANSWERS) / ("tarvelix_" + std::to_string(hashbitlen) + ".txt");
}

TEST(KnownAnswers, VecwriterWritesTheCommittedFiles) {
    const TempDir dir;
    const RunResult result = run({VECWRITER_PATH}, dir.path());
    ASSERT_EQ(result.status, 0) << result.out;
    for (const int hashbitlen : kDigestLengths) {
        // The committed files have LF line ends; vecwriter writes text mode, CRLF on Windows.
        const std::string expected = text_mode(read_file(committed(hashbitlen)));
        ASSERT_FALSE(expected.empty()) << committed(hashbitlen);
        EXPECT_EQ(read_file(dir.path() / committed(hashbitlen).filename()), expected) << hashbitlen;
    }
}

TEST(KnownAnswers, Tarvelix1PrintsEachCommittedDigest) {
    const TempDir dir;
    int checked = 0;
    for (const int hashbitlen : kDigestLengths) {
        std::istringstream lines(read_file(committed(hashbitlen)));
        std::string line, message;
        std::size_t bits = 0;
        while (std::getline(lines, line)) {
            if (line.starts_with("Len = ")) {
                bits = std::stoul(line.substr(6));
            } else if (line.starts_with("Msg = ")) {
                message = line.substr(6);
            } else if (line.starts_with("MD = ")) {
                // Every committed message is whole bytes: the first bits / 8 of the text.
                ASSERT_EQ(bits % 8, 0u);
                ASSERT_LE(bits / 8, message.size());
                const auto file = dir.write("message", message.substr(0, bits / 8));
                const RunResult result =
                    run({TARVELIX1_PATH, std::to_string(hashbitlen), file.string()});
                EXPECT_EQ(result.out, text_mode("Hash Value = " + line.substr(5) + "\n"))
                    << hashbitlen << " bits, Len = " << bits;
                EXPECT_EQ(result.status, 0);
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 28);  // seven messages in each of the four files
}

}  // namespace
}  // namespace tarvelix::testing
