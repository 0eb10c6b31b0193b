// SPDX-License-Identifier: MIT
// tarvelixsum on Windows on a file that changes while it is read: the tests' copy is held after
// the first piece it hashed (tarvelix::system::hold_for_test's files, where POSIX has the
// FIFOs of the hostile suite), the test changes the file, and lets it go on.
#include <stdlib.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <thread>

#include "test_helpers_internal.h"

namespace tarvelix::testing {
namespace {

const std::string kHooked = TARVELIXSUM_HOOKED_PATH;
// What one lane reads at a time, alone at -j 1: the program's whole reading area.
constexpr std::size_t kPiece = std::size_t{1} << 20;

std::string sum_line(std::span<const std::uint8_t> bytes, const std::string& name) {
    std::string digest = digest_hex(256, bytes, static_cast<std::uint32_t>(bytes.size() * 8));
    for (char& ch : digest)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return digest + kDefaultSeparator + name + "\n";
}

std::string text_of(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

struct HeldRun {
    RunResult result;
    std::vector<std::string> said;  // what the program said at each hold, in turn
};

// Runs the tests' copy with arguments in dir, held after each piece it hashed; change runs at
// the first hold, and every hold is let go.
HeldRun run_held(const TempDir& dir, const std::vector<std::string>& arguments,
                 const std::function<void()>& change) {
    const auto hold = dir.path() / "hold";
    EXPECT_EQ(_putenv_s("TARVELIX_TEST_HOLD_HASHED", hold.string().c_str()), 0);
    HeldRun held;
    std::atomic<bool> ended = false;
    std::thread program([&] {
        std::vector<std::string> argv = {kHooked};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        held.result = run(argv, dir.path());
        ended = true;
    });
    const auto said = dir.path() / "hold.held";
    while (!ended) {
        if (!std::filesystem::exists(said)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        held.said.push_back(read_file(said));
        std::filesystem::remove(said);
        if (held.said.size() == 1) change();
        dir.write("hold.go.part", "");
        std::filesystem::rename(dir.path() / "hold.go.part", dir.path() / "hold.go");
    }
    program.join();
    EXPECT_EQ(_putenv_s("TARVELIX_TEST_HOLD_HASHED", ""), 0);
    return held;
}

void write_at(const std::filesystem::path& path, std::size_t at, std::span<const std::uint8_t> b) {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(at));
    file.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// What the reads returned is hashed: a file grown, rewritten past the first piece or cut past
// it gives the digest of what it holds now, status 0. Cut inside the first piece, the next
// read finds its end, and the digest is that of the first piece as it was read, the bytes the
// file held then; Linux, which maps such a file, sees the cut and gives an input/output error.
TEST(TarvelixsumChanging, FileChangedWhileReadIsHashedAsTheReadsFoundIt) {
    const TempDir dir;
    std::mt19937 rng(13);
    const std::size_t size = (5 << 20) + 1234;  // windows of 2 MiB, pieces of 1 MiB, and a bit
    const auto bytes = random_bytes(rng, size);
    const auto tail = random_bytes(rng, (1 << 20) + 77);
    const auto patch = random_bytes(rng, 4096);
    const auto victim = dir.path() / "victim";
    auto grown = bytes;
    grown.insert(grown.end(), tail.begin(), tail.end());
    auto rewritten = bytes;
    std::copy(patch.begin(), patch.end(), rewritten.begin() + (3 << 20));
    const std::span<const std::uint8_t> all(bytes);
    struct Case {
        const char* name;
        std::function<void()> change;
        std::string out;
    };
    const Case cases[] = {
        {"grown", [&] { std::ofstream(victim, std::ios::binary | std::ios::app) << text_of(tail); },
         sum_line(grown, "victim")},
        {"rewritten past the first piece", [&] { write_at(victim, 3 << 20, patch); },
         sum_line(rewritten, "victim")},
        {"cut past the first piece", [&] { std::filesystem::resize_file(victim, (2 << 20) + 10); },
         sum_line(all.first((2 << 20) + 10), "victim")},
        {"cut inside the first piece", [&] { std::filesystem::resize_file(victim, 1000); },
         sum_line(all.first(kPiece), "victim")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("victim", text_of(bytes));
        const HeldRun held = run_held(dir, {"-j", "1", "victim"}, c.change);
        ASSERT_FALSE(held.said.empty());
        for (const std::string& said : held.said)
            EXPECT_EQ(said, "hashed victim\n");
        EXPECT_EQ(held.result.status, 0) << held.result.err;
        EXPECT_EQ(held.result.err, "");
        EXPECT_EQ(held.result.out, c.out);
    }
}

}  // namespace
}  // namespace tarvelix::testing
