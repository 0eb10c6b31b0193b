// SPDX-License-Identifier: MIT
// Tarvelix-1 reads in a thread of its own, through a ring of buffers: files that end anywhere
// around a buffer or a turn of the ring, and a pipe that delivers the file in small pieces, must
// give the digest of the bytes hashed in memory.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "test_helpers_internal.h"

namespace tarvelix::testing {
namespace {

constexpr std::size_t kBuffer = std::size_t{256} << 10;  // the program's buffer
constexpr std::size_t kRing = 8 * kBuffer;

std::string content_of(std::size_t size) {
    std::mt19937 rng(static_cast<std::uint32_t>(size));
    std::string content(size, '\0');
    for (auto& c : content)
        c = static_cast<char>(rng());
    return content;
}

TEST(Tarvelix1Ring, FilesEndingAroundBuffersAndTurnsOfTheRing) {
    const TempDir dir;
    for (const std::size_t size : {kBuffer - 1, kBuffer, kBuffer + 1, kRing - 1, kRing, kRing + 1,
                                   2 * kRing + kBuffer / 2 + 3}) {
        const std::string content = content_of(size);
        dir.write("file", content);
        for (const int bits : {224, 512}) {
            const RunResult result =
                run({TARVELIX1_PATH, std::to_string(bits), "file"}, dir.path());
            EXPECT_EQ(result.out, text_mode("Hash Value = " + digest_hex(bits, content) + "\n"))
                << size << " bytes, " << bits << " bits";
            EXPECT_EQ(result.status, 0);
        }
    }
}

// A pipe hands over at most its capacity per read, so every buffer fills from many reads.
TEST(Tarvelix1Ring, APipeGivesTheDigestOfAllItCarried) {
    TARVELIX_POSIX_ONLY("no /dev/stdin to name a pipe by");
    const std::string content = content_of(kRing + 12345);
    const RunResult result = run({TARVELIX1_PATH, "256", "/dev/stdin"}, {}, content);
    EXPECT_EQ(result.out, "Hash Value = " + digest_hex(256, content) + "\n");
    EXPECT_EQ(result.status, 0);
}

}  // namespace
}  // namespace tarvelix::testing
