// A file of a little over 4 GiB (sparse, so it costs no disk): its bit count passes 2^32 after
// 512 MiB and 2^35 at the end, and Tarvelix-1 must still agree with the core fed the same bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace tarvelix::testing {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kFileBytes = 4 * kGiB + 1000;

// The few non-zero bytes: at both ends, on both sides of the 2^32-bit mark, and past 2^32
// bytes. Everything else is a hole that reads as zeros.
const std::vector<std::pair<std::uint64_t, std::uint8_t>> kMarks = {
    {0, 0x01},
    {1023, 0x80},
    {512 * kMiB - 1, 0x11},
    {512 * kMiB, 0x22},
    {2 * kGiB + 12345, 0x33},
    {4 * kGiB - 1, 0x44},
    {4 * kGiB, 0x55},
    {kFileBytes - 1, 0x66},
};

// The same bytes made in memory a piece at a time, in pieces that split blocks unevenly.
std::string core_digest(int hashbitlen) {
    constexpr std::size_t kPiece = 3 * kMiB + 5;
    std::vector<std::uint8_t> piece(kPiece);
    HashState state;
    EXPECT_EQ(Init(&state, hashbitlen), HASH_SUCCESS);
    for (std::uint64_t at = 0; at < kFileBytes; at += kPiece) {
        const auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, kFileBytes - at));
        std::fill(piece.begin(), piece.end(), 0);
        for (const auto& [offset, value] : kMarks)
            if (offset >= at && offset < at + size) piece[offset - at] = value;
        EXPECT_EQ(Update(&state, piece.data(), static_cast<std::uint32_t>(8 * size)), HASH_SUCCESS);
    }
    EXPECT_EQ(bit_count(state), 8 * kFileBytes);
    std::uint8_t digest[64];
    EXPECT_EQ(Final(&state, digest), HASH_SUCCESS);
    return hex({digest, static_cast<std::size_t>(hashbitlen / 8)});
}

TEST(LongInput, FileOverFourGiBMatchesTheCore) {
    const TempDir dir;
    const auto path = dir.path() / "huge.bin";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    bool written = ftruncate(fd, static_cast<off_t>(kFileBytes)) == 0;
    for (const auto& [offset, value] : kMarks)
        written = written && pwrite(fd, &value, 1, static_cast<off_t>(offset)) == 1;
    struct stat info {};
    written = written && fstat(fd, &info) == 0;
    close(fd);
    if (!written) GTEST_SKIP() << "cannot make a " << kFileBytes << "-byte file here";
    // A filesystem without holes would have to store the whole file.
    if (static_cast<std::uint64_t>(info.st_blocks) * 512 > 64 * kMiB)
        GTEST_SKIP() << "the filesystem does not keep the file sparse";

    const RunResult result =
        run({TARVELIX1_PATH, "224", path.string()}, {}, {}, std::chrono::minutes(15));
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Hash Value = " + core_digest(224) + "\n");
}

}  // namespace
}  // namespace tarvelix::testing
