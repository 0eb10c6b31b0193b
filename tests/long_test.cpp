// SPDX-License-Identifier: MIT
// A file of a little over 4 GiB (sparse, so it costs no disk): its bit count passes 2^32 after
// 512 MiB and 2^35 at the end, and its offsets pass what a 32-bit offset holds. Tarvelix-1 and
// tarvelixsum must still agree with the core fed the same bytes, on every target.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "test_helpers_internal.h"

namespace tarvelix::testing {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kFileBytes = 4 * kGiB + 1000;

#if !defined(_WIN32)
// 32-bit targets reach such offsets only with the build's 64-bit file offsets.
static_assert(sizeof(off_t) >= sizeof(std::uint64_t), "built without 64-bit file offsets");
#endif

// What a 64-bit build computes for the file, so that every target is held to the same answer.
constexpr const char* kDigest224 = "AD016CAAEB81E1EA70D5E69CC73CB405BAF56106189052FA67741CDE";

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
            if (offset >= at && offset < at + size)
                piece[static_cast<std::size_t>(offset - at)] = value;
        EXPECT_EQ(Update(&state, piece.data(), static_cast<std::uint32_t>(8 * size)), HASH_SUCCESS);
    }
    EXPECT_EQ(bit_count(state), 8 * kFileBytes);
    std::uint8_t digest[64];
    EXPECT_EQ(Final(&state, digest), HASH_SUCCESS);
    return hex({digest, static_cast<std::size_t>(hashbitlen / 8)});
}

// Makes the sparse file; the empty string when it was made, else why this machine cannot hold
// it (a reason outside the project, for a skip). Any other failure fails the test.
std::string make_sparse_file(const std::filesystem::path& path) {
    std::error_code error;
    {
        std::ofstream(path, std::ios::binary).flush();
        std::filesystem::resize_file(path, kFileBytes, error);
    }
    // The file system's own limits: its largest file, its free space or the user's quota.
    if (error == std::errc::file_too_large || error == std::errc::no_space_on_device)
        return "the file system cannot hold a " + std::to_string(kFileBytes) +
               "-byte file: " + error.message();
    if (error) {
        ADD_FAILURE() << "cannot make the " << kFileBytes << "-byte file: " << error.message();
        return {};
    }
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    for (const auto& [offset, value] : kMarks) {
        file.seekp(static_cast<std::streamoff>(offset));
        file.put(static_cast<char>(value));
    }
    file.close();
    if (!file) {
        ADD_FAILURE() << "cannot write the marks into " << path;
        return {};
    }
#if !defined(_WIN32)
    // A file system without holes would have to store the whole file.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        ADD_FAILURE() << "cannot stat " << path << ": " << std::strerror(errno);
        return {};
    }
    const auto stored = static_cast<std::uint64_t>(info.st_blocks) * 512;
    if (stored > 64 * kMiB)
        return "the file system does not keep the file sparse (" + std::to_string(stored) +
               " bytes stored)";
#endif
    return {};
}

TEST(LongInput, FileOverFourGiBMatchesTheCore) {
    const TempDir dir;
    const auto path = dir.path() / "huge.bin";
    const std::string cannot = make_sparse_file(path);
    if (::testing::Test::HasFailure()) return;
    if (!cannot.empty()) GTEST_SKIP() << cannot;

    const std::string digest = core_digest(224);
    EXPECT_EQ(digest, kDigest224);

    const RunResult hashed =
        run({TARVELIX1_PATH, "224", path.string()}, {}, {}, std::chrono::minutes(15));
    ASSERT_FALSE(hashed.timed_out);
    EXPECT_EQ(hashed.status, 0);
    EXPECT_EQ(hashed.out, text_mode("Hash Value = " + digest + "\n"));

#if defined(TARVELIXSUM_PATH)  // where tarvelixsum is built (not yet on Windows)
    const RunResult summed = run({TARVELIXSUM_PATH, "-l", "224", "--no-names", path.string()}, {},
                                 {}, std::chrono::minutes(15));
    ASSERT_FALSE(summed.timed_out);
    EXPECT_EQ(summed.status, 0);
    EXPECT_EQ(summed.err, "");
    std::string lower = digest;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(summed.out, lower + "\n");
#endif
}

}  // namespace
}  // namespace tarvelix::testing
