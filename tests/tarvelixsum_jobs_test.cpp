// SPDX-License-Identifier: MIT
// Parallel hashing changes nothing but the speed: -j N prints what -j 1 prints, byte for byte.
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>

#include "test_helpers_internal.h"

namespace tarvelix::testing {
namespace {

// Many files of mixed sizes, with missing files and a directory among them, so that errors
// and lines must interleave in operand order.
std::vector<std::string> many_operands(const TempDir& dir) {
    std::mt19937 rng(7);
    std::filesystem::create_directory(dir.path() / "dir");
    std::vector<std::string> operands;
    for (int i = 0; i < 400; ++i) {
        std::string name = "f";
        name += std::to_string(i);
        if (i % 37 == 0) name += "\nodd";
        const std::size_t size = i % 50 == 0 ? (1 << 20) + rng() % 70000 : rng() % 9000;
        const auto bytes = random_bytes(rng, size);
        dir.write(name, std::string(bytes.begin(), bytes.end()));
        operands.push_back(name);
        if (i % 23 == 0) operands.push_back(std::string("missing") += std::to_string(i));
        if (i % 41 == 0) operands.push_back("dir");
    }
    return operands;
}

std::vector<std::string> command(std::vector<std::string> options,
                                 const std::vector<std::string>& operands) {
    std::vector<std::string> argv = {TARVELIXSUM_PATH};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), operands.begin(), operands.end());
    return argv;
}

std::vector<std::string> with_jobs(std::vector<std::string> options, const char* jobs) {
    options.push_back("-j");
    options.push_back(jobs);
    return options;
}

void expect_same(const RunResult& a, const RunResult& b) {
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.err, b.err);
    EXPECT_EQ(a.status, b.status);
}

TEST(TarvelixsumJobs, SameOutputAsOneJob) {
    const TempDir dir;
    const auto operands = many_operands(dir);
    for (const std::vector<std::string>& format :
         std::vector<std::vector<std::string>>{{}, {"--tag", "-l", "384"}, {"-z"}}) {
        const RunResult sequential = run(command(with_jobs(format, "1"), operands), dir.path());
        ASSERT_EQ(sequential.status, 1);
        for (const char* jobs : {"2", "8", "64"})
            expect_same(run(command(with_jobs(format, jobs), operands), dir.path()), sequential);
        expect_same(run(command(format, operands), dir.path()), sequential);  // all processors
    }
}

TEST(TarvelixsumJobs, CheckModeSameOutputAsOneJob) {
    const TempDir dir;
    auto operands = many_operands(dir);
    std::erase_if(operands,
                  [](const std::string& n) { return n.starts_with("missing") || n == "dir"; });
    std::string list = run(command({"-j", "1"}, operands), dir.path()).out;
    // Spoil a few lines, list missing files and a directory, add improper lines.
    list[3] = list[3] == '0' ? '1' : '0';
    list += "0123  short\n";
    list += std::string(64, 'a') + "  missing\n";
    list += std::string(64, 'a') + "  dir\n";
    list += run(command({"-j", "1", "--tag", "-l", "224"}, operands), dir.path()).out;
    dir.write("list", list);
    for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
             {"-c"}, {"-c", "-w"}, {"-c", "--quiet"}, {"-c", "--ignore-missing"}}) {
        const RunResult sequential = run(command(with_jobs(options, "1"), {"list"}), dir.path());
        ASSERT_EQ(sequential.status, 1);
        for (const char* jobs : {"3", "16"})
            expect_same(run(command(with_jobs(options, jobs), {"list"}), dir.path()), sequential);
    }
}

TEST(TarvelixsumJobs, StandardInputGoesToTheFirstDash) {
    const TempDir dir;
    dir.write("a", "abc");
    const RunResult sequential =
        run({TARVELIXSUM_PATH, "-j", "1", "-", "a", "-", "a"}, dir.path(), "abc");
    const RunResult parallel =
        run({TARVELIXSUM_PATH, "-j", "4", "-", "a", "-", "a"}, dir.path(), "abc");
    expect_same(parallel, sequential);
    const std::string abc = "99c9b9744fc81c819b0a1813cd8940fed69db5b14cfa07f0ba591dfc3c02e872";
    const std::string empty = "33bd038ed2d9fb65cf2f4f0811e49957207809aad5f17b57c59cdfd5a268b609";
    EXPECT_EQ(parallel.out, abc + "  -\n" + abc + "  a\n" + empty + "  -\n" + abc + "  a\n");
}

// Files big enough to run on chains of their own among workers (32 MiB and more; sparse, a few
// bytes written in each so that no two are alike) between small ones: at two jobs they share
// lanes; at more, a worker keeps one on a chain of its own and passes the next on, which
// another worker or the calling thread, in its turn, takes, until enough workers hold one that
// the rest share lanes again. Check mode too, where the list is read while they run.
TEST(TarvelixsumJobs, BigFilesSharedOutChangeNothing) {
    const TempDir dir;
    std::mt19937 rng(5);
    std::vector<std::string> operands;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 10; ++j) {
            const auto bytes = random_bytes(rng, rng() % 5000);
            operands.emplace_back("s") += std::to_string(10 * i + j);
            dir.write(operands.back(), std::string(bytes.begin(), bytes.end()));
        }
        operands.emplace_back("big") += std::to_string(i);
        std::ofstream big(dir.write(operands.back(), ""), std::ios::binary);
        const auto size = (std::streamoff{33} << 20) + 4099 * i;
        for (const std::streamoff at : {std::streamoff{0}, size / 2, size - 1}) {
            big.seekp(at);
            big.put(static_cast<char>('a' + i));
        }
    }
    const RunResult sequential = run(command({"-j", "1"}, operands), dir.path());
    ASSERT_EQ(sequential.status, 0) << sequential.err;
    dir.write("list", sequential.out);
    for (const char* jobs : {"2", "5", "9"}) {
        SCOPED_TRACE(::testing::Message() << "-j " << jobs);
        expect_same(run(command({"-j", jobs}, operands), dir.path()), sequential);
        const RunResult check = run(command({"-j", jobs, "-c", "--quiet", "list"}, {}), dir.path());
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_EQ(check.out, "");
    }
}

// A smaller set for the runs under limits, which are many: files, a missing one, a directory.
std::vector<std::string> few_operands(const TempDir& dir) {
    std::mt19937 rng(11);
    std::filesystem::create_directory(dir.path() / "dir");
    std::vector<std::string> operands;
    for (int i = 0; i < 40; ++i) {
        const auto bytes = random_bytes(rng, rng() % 200000);
        std::string name = "g";
        name += std::to_string(i);  // not "g" + ...: g++ 12 warns falsely of overlap there
        operands.push_back(name);
        dir.write(operands.back(), std::string(bytes.begin(), bytes.end()));
    }
    operands.insert(operands.begin() + 7, "missing");
    operands.insert(operands.begin() + 20, "dir");
    return operands;
}

// The command run with its address space limited to kib KiB, as ulimit -v does.
std::vector<std::string> limited(long kib, const std::vector<std::string>& argv) {
    std::vector<std::string> shell = {
        "/bin/sh", "-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$@\""};
    shell.insert(shell.end(), argv.begin(), argv.end());
    return shell;
}

// Every run under a limit that leaves room for -j 1 but not for all the workers of -j 8 (each
// needs its buffer, its stack and room to spare) prints what -j 1 prints. The probe finds the
// lowest limit at which -j 1 gets through; from there up the limits pass through the range
// where no worker, some workers, then all of them can start.
TEST(TarvelixsumJobs, AddressSpaceLimitsChangeNothingButTheWorkers) {
    if (emulated()) GTEST_SKIP() << "ulimit -v would limit the emulator's own address space";
    const TempDir dir;
    const auto operands = few_operands(dir);
    std::vector<std::string> listed(operands);
    std::erase(listed, "dir");
    dir.write("list", run(command({"-j", "1"}, listed), dir.path()).out + "0  bad line\n");
    const auto hash_one = command({"-j", "1"}, operands);
    const RunResult free_run = run(hash_one, dir.path());
    auto gets_through = [&](long kib) {
        const RunResult r = run(limited(kib, hash_one), dir.path());
        return r.status == free_run.status && r.out == free_run.out && r.err == free_run.err;
    };
    long low = 1000, high = 4 << 20;
    if (!gets_through(high)) GTEST_SKIP() << "needs more than 4 GiB of address space (sanitizer?)";
    while (high - low > 64) {
        const long middle = (low + high) / 2;
        (gets_through(middle) ? high : low) = middle;
    }
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> modes = {
        {{}, operands}, {{"--tag", "-l", "512"}, operands}, {{"-c", "-w"}, {"list"}}};
    for (const auto& [options, arguments] : modes) {
        const RunResult unlimited = run(command(with_jobs(options, "1"), arguments), dir.path());
        for (long kib = high; kib <= high + 96 * 1024; kib += 4 * 1024) {
            SCOPED_TRACE(::testing::Message() << "ulimit -v " << kib << " " << arguments[0]);
            const RunResult one =
                run(limited(kib, command(with_jobs(options, "1"), arguments)), dir.path());
            expect_same(one, unlimited);
            expect_same(run(limited(kib, command(with_jobs(options, "8"), arguments)), dir.path()),
                        one);
            expect_same(run(limited(kib, command(options, arguments)), dir.path()), one);
        }
    }
}

// With no thread to be had at all, every file is hashed on the main thread.
TEST(TarvelixsumJobs, RefusedThreadsChangeNothing) {
    const TempDir dir;
    const auto operands = many_operands(dir);
    const RunResult sequential = run(command({"-j", "1"}, operands), dir.path());
    std::vector<std::string> refused = command({"-j", "8"}, operands);
    refused.insert(refused.begin(), REFUSE_THREADS_PATH);
    const RunResult r = run(refused, dir.path());
    if (r.status == 125) GTEST_SKIP() << r.err;
    expect_same(r, sequential);
    refused.erase(refused.begin() + 2, refused.begin() + 4);  // the default: all processors
    expect_same(run(refused, dir.path()), sequential);
}

// The progress display, as a terminal shows it. Runs go through script(1), which gives the
// command a pseudo-terminal and copies what it writes there to its own standard output. The
// tests' copy of the program is told to show the display at its first chance
// (TARVELIX_TEST_FIRST_DRAW_AFTER=0; see tarvelixsum/test_hooks.h), so that what it shows does not
// depend on how fast the machine hashes; what each drawing says, and when, is tested on a clock of
// the test's own in tarvelixsum_progress_test.
class TarvelixsumProgress : public ::testing::Test {
  protected:
    void SetUp() override {
        if (access(kScript, X_OK) != 0) GTEST_SKIP() << "no " << kScript;
    }

    // The transcript of command run on a terminal of the given width.
    RunResult on_terminal(const std::string& command, int columns) const {
        return run({kScript, "-qec", "stty cols " + std::to_string(columns) + " && " + command,
                    "/dev/null"},
                   dir_.path());
    }

    // tarvelixsum with the display on, as a host shell starts it.
    static std::string progress_command() {
        return "TARVELIX_TEST_FIRST_DRAW_AFTER=0 " + host_command(TARVELIXSUM_HOOKED_PATH) +
               " --progress";
    }

    // Sparse files of many pieces, so that the first drawing comes with most still to hash.
    void write_sparse_files(const std::vector<std::string>& names) const {
        for (const std::string& name : names)
            std::filesystem::resize_file(dir_.write(name, ""), kSparseBytes);
    }

    static constexpr std::uintmax_t kSparseBytes = std::uintmax_t{8} << 20;
    static constexpr const char* kScript = "/usr/bin/script";
    TempDir dir_;
};

// What the screen holds at the end: carriage return, erase to the end of the line or of the
// screen (the line the cursor is on being the last) and new lines obeyed as a terminal does,
// on lines of unlimited width.
std::vector<std::string> final_screen(std::string_view transcript) {
    std::vector<std::string> lines(1);
    std::size_t column = 0;
    for (std::size_t i = 0; i < transcript.size(); ++i) {
        std::string& line = lines.back();
        if (transcript.substr(i, 3) == "\033[K" || transcript.substr(i, 3) == "\033[J") {
            line.resize(std::min(line.size(), column));
            i += 2;
        } else if (transcript[i] == '\r') {
            column = 0;
        } else if (transcript[i] == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            if (column < line.size()) {
                line[column] = transcript[i];
            } else {
                line += transcript[i];
            }
            ++column;
        }
    }
    if (lines.back().empty()) lines.pop_back();
    return lines;
}

// Each drawing of the display: what follows an erase, up to the next return or new line.
std::vector<std::string> drawings(std::string_view transcript) {
    std::vector<std::string> drawn;
    for (std::size_t at = transcript.find("\r\033[J"); at != std::string_view::npos;
         at = transcript.find("\r\033[J", at + 1)) {
        const std::size_t from = at + 4;
        const std::size_t end = transcript.find_first_of("\r\n", from);
        const auto text = transcript.substr(from, end - from);
        // A line of output ends in a new line (the terminal turns it into "\r\n").
        const bool output = end != std::string_view::npos && transcript.substr(end, 2) == "\r\n";
        if (!text.empty() && !output) drawn.emplace_back(text);
    }
    return drawn;
}

// A 256-bit checksum line for name, as the screen shows it.
bool is_sum_line(const std::string& line, const std::string& name) {
    return line.size() == 66 + name.size() && line.ends_with("  " + name) &&
           std::all_of(line.begin(), line.begin() + 64,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Whether a line matches pattern, a shell glob (* for any text).
bool any_matches(const std::vector<std::string>& lines, const std::string& pattern) {
    return std::ranges::any_of(lines, [&](const std::string& line) {
        return fnmatch(pattern.c_str(), line.c_str(), 0) == 0;
    });
}

TEST_F(TarvelixsumProgress, LargeFileShowsNamePercentRateAndTimeLeftWithinTheWidth) {
    const std::string name = "a rather long name for a sparse file, to be shortened.bin";
    write_sparse_files({name});
    const RunResult r = on_terminal(progress_command() + " '" + name + "'", 72);
    EXPECT_EQ(r.status, 0);
    const auto drawn = drawings(r.out);
    ASSERT_FALSE(drawn.empty()) << r.out;
    for (const std::string& line : drawn)
        EXPECT_LE(line.size(), 71u) << line;
    // Shortened from the left, so that the end of the name, which tells files apart, stays.
    EXPECT_TRUE(any_matches(drawn, "...*shortened.bin: *B of 8.0 MiB (*%), *B/s, * left"))
        << ::testing::PrintToString(drawn);
    const auto screen = final_screen(r.out);
    ASSERT_EQ(screen.size(), 1u) << ::testing::PrintToString(screen);
    EXPECT_TRUE(is_sum_line(screen[0], name)) << screen[0];
}

TEST_F(TarvelixsumProgress, PipeShowsBytesAndRate) {
    const RunResult r = on_terminal("head -c 2097152 /dev/zero | " + progress_command(), 80);
    EXPECT_EQ(r.status, 0);
    const auto drawn = drawings(r.out);
    EXPECT_TRUE(any_matches(drawn, "-: *B, *B/s")) << ::testing::PrintToString(drawn);
    EXPECT_FALSE(any_matches(drawn, "*%*"));
    EXPECT_FALSE(any_matches(drawn, "* left")) << ::testing::PrintToString(drawn);
    const std::vector<std::uint8_t> zeros(2 << 20);
    std::string digest = digest_hex(256, zeros, static_cast<std::uint32_t>(zeros.size() * 8));
    std::ranges::transform(digest, digest.begin(), [](char c) { return std::tolower(c); });
    EXPECT_EQ(final_screen(r.out), std::vector<std::string>{digest + "  -"});
}

// One thread hashes the two files side by side in its lanes, so both are in flight from the
// first drawing: the run as a whole, no single name, the two sizes added up.
TEST_F(TarvelixsumProgress, SeveralFilesInFlightShowTheOverallProgress) {
    write_sparse_files({"one", "two"});
    const RunResult r = on_terminal(progress_command() + " -j 1 one two missing", 80);
    EXPECT_EQ(r.status, 1);
    const auto drawn = drawings(r.out);
    // No name: a colon would follow it.
    EXPECT_TRUE(std::ranges::any_of(drawn, [](const std::string& line) {
        return line.find(':') == std::string::npos &&
               fnmatch("0 of 3 files, *B of 16.0 MiB (*%), *B/s", line.c_str(), 0) == 0;
    })) << ::testing::PrintToString(drawn);
    const auto screen = final_screen(r.out);
    ASSERT_EQ(screen.size(), 3u) << ::testing::PrintToString(screen);
    EXPECT_TRUE(is_sum_line(screen[0], "one")) << screen[0];
    EXPECT_TRUE(is_sum_line(screen[1], "two")) << screen[1];
    EXPECT_TRUE(screen[2].ends_with("missing: No such file or directory")) << screen[2];
}

// A signal that ends the run while the display is up takes it off the screen first: what the
// shell writes next starts on a clean line. The display is drawn once the program has read from
// the pipe: the writer, with more than the pipe holds, is done only after several reads.
TEST_F(TarvelixsumProgress, SignalThatEndsTheRunErasesTheDisplay) {
    ASSERT_EQ(mkfifo((dir_.path() / "fifo").c_str(), 0600), 0);
    // Not SIGINT: a shell without job control starts a background job with it ignored.
    for (const auto& [signal, status] : {std::pair{"TERM", "143"}, std::pair{"HUP", "129"}}) {
        SCOPED_TRACE(signal);
        const RunResult r =
            on_terminal("{ " + progress_command() + " fifo & pid=$!; exec 3>fifo; " +
                            "head -c 1048576 /dev/zero >&3; kill -" + signal +
                            " $pid; wait $pid; echo status $?; }",
                        80);
        EXPECT_TRUE(any_matches(drawings(r.out), "fifo: *B, *B/s")) << r.out;
        // The shell may say how the job ended, on a line of its own.
        const auto screen = final_screen(r.out);
        EXPECT_FALSE(any_matches(screen, "*B/s*")) << r.out;
        EXPECT_EQ(screen.back(), std::string("status ") + status) << r.out;
    }
}

// The display would show at once on a terminal; a pipe gets none of it.
TEST(TarvelixsumJobs, ProgressNeverGoesToAPipe) {
    const RunResult r = run({"/bin/sh", "-c",
                             "head -c 2097152 /dev/zero | TARVELIX_TEST_FIRST_DRAW_AFTER=0 "
                             "exec \"$0\" --progress --no-names",
                             TARVELIXSUM_HOOKED_PATH});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), 65u);
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace tarvelix::testing
