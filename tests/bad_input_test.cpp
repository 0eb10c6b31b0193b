// SPDX-License-Identifier: MIT
// The programs against inputs a user meets by accident: streams with no size, special files,
// names the system refuses, and working directories that cannot take a file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "test_helpers_internal.h"

namespace tarvelix::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// No case here needs more than a moment; a program still running after this is hanging.
constexpr auto kTimeout = 20s;

std::string hash_line(int hashbitlen, std::string_view content) {
    return "Hash Value = " + digest_hex(hashbitlen, content) + "\n";
}

std::string stream_content() {
    std::string content;
    for (int i = 0; i < 5000; ++i)
        content += static_cast<char>(i * 13 + i / 256);
    return content;
}

// Another process writing content into a FIFO in uneven pieces, so the reader sees short reads
// and never learns a size in advance. Reaped (killed if still blocked) when the test is done.
class FifoWriter {
  public:
    FifoWriter(const fs::path& fifo, const std::string& content) {
        if (mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            // Only async-signal-safe calls in the child of a test process.
            const int fd = open(fifo.c_str(), O_WRONLY);
            if (fd < 0) _exit(1);
            for (std::size_t at = 0; at < content.size();) {
                const std::size_t piece = std::min<std::size_t>(700, content.size() - at);
                const ssize_t put = write(fd, content.data() + at, piece);
                if (put <= 0) _exit(1);
                at += static_cast<std::size_t>(put);
                usleep(1000);
            }
            _exit(0);
        }
    }
    ~FifoWriter() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    FifoWriter(const FifoWriter&) = delete;
    FifoWriter& operator=(const FifoWriter&) = delete;

  private:
    pid_t pid_ = -1;
};

// Runs argv in a directory that the shell has entered and that is gone by the time the
// program starts, as when another process removes a user's working directory.
RunResult run_in_removed_directory(const std::vector<std::string>& argv) {
    const TempDir parent;
    const fs::path doomed = parent.path() / "gone";
    fs::create_directory(doomed);
    std::vector<std::string> shell = {"/bin/sh", "-c", "cd \"$0\" && rmdir \"$0\" && exec \"$@\"",
                                      doomed.string()};
    shell.insert(shell.end(), argv.begin(), argv.end());
    return run(shell, {}, {}, kTimeout);
}

TEST(Tarvelix1BadInput, EndsWithTheRightDigestOrAClearFailure) {
    const std::string long_component(300, 'n');  // past the 255 bytes a name may have
    std::string long_path;
    while (long_path.size() < 5000)  // past the 4096 bytes a path may have
        long_path += "d/";
    long_path += "abc";
    const std::string not_utf8 = "\xff\xfe\x80name\xc3";

    const struct {
        const char* what;
        // Prepares the input in dir and returns its name; a FIFO's writer goes in writer.
        std::function<std::string(const TempDir& dir, std::unique_ptr<FifoWriter>& writer)> make;
        std::string out;
        int status;
    } cases[] = {
        {"fifo fed by another process",
         [](const TempDir& dir, std::unique_ptr<FifoWriter>& writer) {
             writer = std::make_unique<FifoWriter>(dir.path() / "fifo", stream_content());
             return std::string("fifo");
         },
         hash_line(256, stream_content()), 0},
        {"/dev/null", [](const TempDir&, auto&) { return std::string("/dev/null"); },
         hash_line(256, ""), 0},
        {"symlink loop",
         [](const TempDir& dir, auto&) {
             fs::create_symlink("loop_b", dir.path() / "loop_a");
             fs::create_symlink("loop_a", dir.path() / "loop_b");
             return std::string("loop_a");
         },
         "Unable to open file loop_a \n", 255},
        {"name too long", [&](const TempDir&, auto&) { return long_component; },
         "Unable to open file " + long_component + " \n", 255},
        {"path too long", [&](const TempDir&, auto&) { return long_path; },
         "Unable to open file " + long_path + " \n", 255},
        {"name that is not UTF-8",
         [&](const TempDir& dir, auto&) {
             dir.write(not_utf8, "abc");
             return not_utf8;
         },
         hash_line(256, "abc"), 0},
    };
    for (const auto& c : cases) {
        const TempDir dir;
        std::unique_ptr<FifoWriter> writer;
        const std::string name = c.make(dir, writer);
        const RunResult result = run({TARVELIX1_PATH, "256", name}, dir.path(), {}, kTimeout);
        EXPECT_FALSE(result.timed_out) << c.what;
        EXPECT_EQ(result.out, c.out) << c.what;
        EXPECT_EQ(result.err, "") << c.what;
        EXPECT_EQ(result.status, c.status) << c.what;
    }
}

TEST(Tarvelix1BadInput, RelativeNameInARemovedWorkingDirectory) {
    const RunResult result = run_in_removed_directory({TARVELIX1_PATH, "256", "abc"});
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, "Unable to open file abc \n");
    EXPECT_EQ(result.status, 255);
}

// A working directory that takes no file ends the run at the first file, with nothing written.
TEST(VecwriterBadInput, WorkingDirectoryThatTakesNoFile) {
    const std::string refused = "Couldn't open <tarvelix_224.txt> for write\n";

    const RunResult removed = run_in_removed_directory({VECWRITER_PATH});
    EXPECT_FALSE(removed.timed_out);
    EXPECT_EQ(removed.out, refused);
    EXPECT_EQ(removed.status, 1);

    // Permissions do not stop root, so a read-only directory is made by mode bits only for
    // other users; procfs takes no new file from anyone.
    const TempDir dir;
    const fs::path read_only = dir.path() / "read-only";
    fs::create_directory(read_only);
    fs::permissions(read_only, fs::perms::owner_read | fs::perms::owner_exec);
    std::vector<fs::path> refusing = {"/proc"};
    if (geteuid() != 0) refusing.push_back(read_only);
    for (const fs::path& cwd : refusing) {
        const RunResult result = run({VECWRITER_PATH}, cwd, {}, kTimeout);
        EXPECT_FALSE(result.timed_out) << cwd;
        EXPECT_EQ(result.out, refused) << cwd;
        EXPECT_EQ(result.status, 1) << cwd;
    }
    EXPECT_TRUE(fs::is_empty(read_only));
}

}  // namespace
}  // namespace tarvelix::testing
