// SPDX-License-Identifier: MIT
// tarvelixsum on files a user can name that change or wait under it: files cut or grown while
// mapped, named pipes fed in order, a descriptor limit below what the lanes would hold, and a
// SIGBUS that no mapped file caused.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <thread>

#include "test_helpers_internal.h"

extern char** environ;

namespace tarvelix::testing {
namespace {

const std::string kProgram = TARVELIXSUM_PATH;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The checksum line tarvelixsum prints for bytes under name, by default.
std::string sum_line(const std::vector<std::uint8_t>& bytes, const std::string& name) {
    std::string digest = digest_hex(256, bytes, static_cast<std::uint32_t>(bytes.size() * 8));
    for (char& ch : digest)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return digest + "  " + name + "\n";
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// The tests' copy of the program, with its testing hooks (tarvelixsum/test_hooks.h).
const std::string kHooked = TARVELIXSUM_HOOKED_PATH;

// The tests' copy run by a shell with arguments, held through the FIFO "hold" in dir once it has
// mapped victim and, with after_windows, after each window of it is hashed; at each hold the
// shell prints what the program said there and runs the next of changes. The status is the
// program's.
RunResult run_held(const TempDir& dir, const std::vector<std::string>& changes,
                   const std::vector<std::string>& arguments, bool after_windows = false) {
    if (!std::filesystem::exists(dir.path() / "hold")) {
        EXPECT_EQ(mkfifo((dir.path() / "hold").c_str(), 0600), 0);
    }
    std::string script = "TARVELIX_TEST_HOLD_MAPPED=hold ";
    if (after_windows) script += "TARVELIX_TEST_HOLD_HASHED=hold ";
    script += "\"$0\" \"$@\" & pid=$!\n";
    for (const std::string& change : changes)
        script += "read -r said < hold; echo \"$said\"\n" + change + "\n: > hold\n";
    std::vector<std::string> argv = {"/bin/sh", "-c", script + "wait $pid", kHooked};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run(argv, dir.path());
}

RunResult run_held(const TempDir& dir, const std::string& change,
                   const std::vector<std::string>& arguments) {
    return run_held(dir, std::vector<std::string>{change}, arguments);
}

// A mapped file cut before its bytes are hashed is a read error, wherever the cut falls: on a
// page boundary the access faults; inside a page the rest of the page reads as zeros, which no
// fault reveals. Either way no digest, the file's error, status 1, and the other files right;
// in check mode its line says FAILED open or read. One thread hashes (-j 1), or no worker has
// started (one file under -j 4 or the default).
TEST(TarvelixsumHostile, FileCutWhileMappedIsAReadError) {
    const TempDir dir;
    std::mt19937 rng(5);
    const std::size_t size = (3 << 20) + 5000;  // windows of 2 MiB: the second one partly used
    const auto bytes = random_bytes(rng, size);
    const auto small = random_bytes(rng, 5000);  // below the mapped size: never held
    dir.write("small", text_of(small));
    dir.write("list", sum_line(bytes, "victim") + sum_line(small, "small"));
    const std::string error = kHooked + ": victim: Input/output error\n";
    const std::string held = "holding victim\n";
    struct Mode {
        std::vector<std::string> arguments;
        std::string out, err;
    };
    const Mode modes[] = {
        {{"-j", "1", "victim", "small"}, held + sum_line(small, "small"), error},
        {{"-j", "4", "victim"}, held, error},
        {{"victim"}, held, error},
        {{"-j", "1", "-c", "list"},
         held + "victim: FAILED open or read\nsmall: OK\n",
         error + kHooked + ": WARNING: 1 listed file could not be read\n"},
    };
    // Inside the last page; inside the last page of the first window, which the second window's
    // first access would otherwise be the first to see; many pages, inside one; to nothing.
    for (const std::size_t left :
         {size - 100, std::size_t{(2 << 20) - 100}, std::size_t{(1 << 20) + 123}, std::size_t{0}}) {
        for (const Mode& mode : modes) {
            SCOPED_TRACE(::testing::Message() << left << " " << mode.arguments.back());
            dir.write("victim", text_of(bytes));
            const RunResult r =
                run_held(dir, "truncate -s " + std::to_string(left) + " victim", mode.arguments);
            if (emulated() && r.err.find("qemu: uncaught target signal 7") != std::string::npos)
                GTEST_SKIP() << "the emulator does not pass a mapped file's bus error on: "
                             << r.err;
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, mode.out);
            EXPECT_EQ(r.err, mode.err);
        }
    }
}

// A file that grows while it is mapped is hashed to its end, as when it is read: what was
// appended after its size was taken counts.
TEST(TarvelixsumHostile, FileGrownWhileMappedIsHashedToItsEnd) {
    const TempDir dir;
    std::mt19937 rng(11);
    struct Case {
        std::size_t size, grown;
    };
    // The smallest mapped size grown by a byte; across a mapping window; by many pieces.
    for (const Case c : {Case{128 << 10, 1}, Case{(3 << 20) + 5, 100000}, Case{200000, 5 << 20}}) {
        for (const char* jobs : {"1", "4"}) {
            SCOPED_TRACE(::testing::Message() << c.size << " -j " << jobs);
            const auto start = random_bytes(rng, c.size);
            const auto tail = random_bytes(rng, c.grown);
            dir.write("victim", text_of(start));
            dir.write("tail", text_of(tail));
            const RunResult r = run_held(dir, "cat tail >> victim", {"-j", jobs, "victim"});
            auto whole = start;
            whole.insert(whole.end(), tail.begin(), tail.end());
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "holding victim\n" + sum_line(whole, "victim"));
        }
    }
}

// A file cut inside a page after its window was mapped, the window then hashed, and the file
// grown again past what was hashed before the program looks at it: the window read past the cut
// as zeros the file never held, and its size hides the cut. The digest is that of what the file
// holds, the cut bytes and then the appended ones, as a reader would see them; status 0. The
// cut in the only window, or in the first of two.
TEST(TarvelixsumHostile, FileCutAndGrownAgainWhileMappedIsHashedAsItNowIs) {
    const TempDir dir;
    std::mt19937 rng(7);
    struct Case {
        std::size_t size, left, grown;
    };
    for (const Case c : {Case{(1 << 20) + 100, (1 << 20) + 50, 100},
                         Case{(3 << 20) + 5000, (2 << 20) - 100, (1 << 20) + 6000}}) {
        const auto bytes = random_bytes(rng, c.size);
        const auto tail = random_bytes(rng, c.grown);
        auto now =
            std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(c.left));
        now.insert(now.end(), tail.begin(), tail.end());
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{"-j", "1"}, std::vector<std::string>{"-j", "4"},
              std::vector<std::string>{}}) {
            SCOPED_TRACE(::testing::Message()
                         << c.size << " " << ::testing::PrintToString(options));
            dir.write("victim", text_of(bytes));
            dir.write("tail", text_of(tail));
            auto arguments = options;
            arguments.push_back("victim");
            const RunResult r = run_held(
                dir, {"truncate -s " + std::to_string(c.left) + " victim", "cat tail >> victim"},
                arguments, true);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, "holding victim\nhashed victim\n" + sum_line(now, "victim"));
        }
    }
}

// The installed program has no testing hooks: the variables that hold the tests' copy change
// nothing, and a regular file they name is left as it was.
TEST(TarvelixsumHostile, ProgramHasNoTestingHooks) {
    const TempDir dir;
    std::mt19937 rng(9);
    const auto bytes = random_bytes(rng, 1 << 20);
    dir.write("victim", text_of(bytes));
    dir.write("hold", "left alone\n");
    const RunResult r = run({"/bin/sh", "-c",
                             "TARVELIX_TEST_HOLD_MAPPED=hold TARVELIX_TEST_HOLD_HASHED=hold "
                             "TARVELIX_TEST_OPEN_AFTER_REFUSAL=1 exec \"$0\" -j 1 victim",
                             kProgram},
                            dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, sum_line(bytes, "victim"));
    EXPECT_EQ(read_file(dir.path() / "hold"), "left alone\n");
}

// Each checksum line tarvelixsum may print for name when bytes are cut short under it: one for
// every prefix of whole 4 KiB pages, the unit in which a read sees a file shrink.
std::set<std::string> page_prefix_lines(const std::vector<std::uint8_t>& bytes,
                                        const std::string& name) {
    constexpr std::size_t kPage = 4096;
    std::set<std::string> lines;
    tarvelix::HashState state;
    EXPECT_EQ(tarvelix::Init(&state, 256), tarvelix::HASH_SUCCESS);
    for (std::size_t at = 0;; at += kPage) {
        tarvelix::HashState copy = state;
        std::uint8_t digest[32];
        EXPECT_EQ(tarvelix::Final(&copy, digest), tarvelix::HASH_SUCCESS);
        lines.insert(tarvelix::to_hex(digest) + "  " + name + "\n");
        if (at >= bytes.size()) return lines;
        const std::size_t piece = std::min(kPage, bytes.size() - at);
        EXPECT_EQ(
            tarvelix::Update(&state, bytes.data() + at, static_cast<std::uint32_t>(piece * 8)),
            tarvelix::HASH_SUCCESS);
    }
}

// Workers read files, never map them: a file that shrinks while read is hashed as far as it
// went, as sha256sum does, whenever the cut lands. No error, no signal. The FIFO, opened in its
// turn after the files before it, holds the run until the shell has cut the file.
TEST(TarvelixsumHostile, FileCutWhileWorkersReadItIsHashedAsFarAsItWent) {
    const TempDir dir;
    std::mt19937 rng(5);
    const auto bytes = random_bytes(rng, 8 << 20);
    dir.write("victim", text_of(bytes));
    dir.write("small", "small");
    ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    const RunResult r = run({"/bin/sh", "-c",
                             "\"$0\" -j 8 victim small fifo & pid=$!\n"
                             "truncate -s 0 victim; echo data > fifo; wait $pid",
                             kProgram},
                            dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string tail =
        sum_line(bytes_of("small"), "small") + sum_line(bytes_of("data\n"), "fifo");
    ASSERT_TRUE(r.out.ends_with(tail)) << r.out;
    const std::string victim_line = r.out.substr(0, r.out.size() - tail.size());
    EXPECT_TRUE(page_prefix_lines(bytes, "victim").contains(victim_line)) << victim_line;
}

// Named pipes, each with more than a pipe holds, that a writer fills one after another in the
// order they are named: each is read in its turn, never opened out of it in a way that waits,
// so every mode finishes, in operand order. Regular files among them may be hashed early. A run
// that hangs is stopped by the test's CTest time-out.
TEST(TarvelixsumHostile, PipesFedInOrderAreReadInOrder) {
    const TempDir dir;
    std::mt19937 rng(3);
    std::vector<std::string> operands;
    std::string expected, writer = "{ ";
    for (int i = 1; i <= 6; ++i) {
        // Appended, not "p" + ...: g++ 12 warns falsely of overlap there.
        std::string pipe = "p", file = "f";
        pipe += std::to_string(i);
        file += std::to_string(i);
        const auto fed = random_bytes(rng, 200000 + static_cast<std::size_t>(i));
        const auto held = random_bytes(rng, i % 2 == 0 ? 300000 : 100);
        ASSERT_EQ(mkfifo((dir.path() / pipe).c_str(), 0600), 0);
        dir.write(pipe + ".data", text_of(fed));
        dir.write(file, text_of(held));
        operands.insert(operands.end(), {pipe, file});
        expected += sum_line(fed, pipe) + sum_line(held, file);
        writer += "cat " + pipe + ".data > " + pipe + "; ";
    }
    writer += "} >/dev/null 2>&1 &\n";
    dir.write("list", expected);
    const std::vector<std::vector<std::string>> modes = {
        {"-j", "1"}, {"-j", "2"}, {}, {"-j", "1", "-c", "list"}, {"-c", "list"}};
    for (const auto& options : modes) {
        SCOPED_TRACE(::testing::PrintToString(options));
        const bool check = std::ranges::find(options, "-c") != options.end();
        std::vector<std::string> argv = {"/bin/sh", "-c", writer + "exec \"$0\" \"$@\"", kProgram};
        argv.insert(argv.end(), options.begin(), options.end());
        if (!check) argv.insert(argv.end(), operands.begin(), operands.end());
        const RunResult r = run(argv, dir.path(), {}, std::chrono::hours(1));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::string ok;
        for (const std::string& name : operands)
            ok += name + ": OK\n";
        EXPECT_EQ(r.out, check ? ok : expected);
    }
}

// The command run by a shell whose descriptor limit is limit, as ulimit -n sets it, with a writer
// for the FIFO "fifo" when there is one. What the test runner left open below the limit is
// closed first, so that the room is the test's.
std::vector<std::string> with_descriptor_limit(int limit, std::vector<std::string> arguments,
                                               const std::string& program = kProgram) {
    // The writer starts before the limit: the shell's own redirections need descriptors above 9.
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-\n"
                                     "if [ -p fifo ]; then echo data > fifo & fi\n"
                                     "ulimit -n " +
                                         std::to_string(limit) + " && exec \"$0\" \"$@\"",
                                     program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

// The program's own parallelism never costs a file: under a descriptor limit far below what the
// lanes and workers would hold, every file is hashed, as without it, a pipe among them, in check
// mode with its list open too. Limits below the lanes of one worker, and ones that leave room
// for a single file besides the standard streams, the list and a file hashed on the main thread.
TEST(TarvelixsumHostile, DescriptorLimitCostsNoFile) {
    if (emulated()) GTEST_SKIP() << "ulimit -n would limit the emulator's own descriptors";
    const TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        names.emplace_back("s") += std::to_string(i);
        std::filesystem::resize_file(dir.write(names.back(), ""), std::uintmax_t{20} << 20);
    }
    ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    std::vector<std::string> operands = names;
    operands.insert(operands.begin() + 20, "fifo");
    auto hash_all = [&](std::vector<std::string> options) {
        options.insert(options.end(), operands.begin(), operands.end());
        return options;
    };
    const RunResult free_run = run(with_descriptor_limit(1024, hash_all({"-j", "1"})), dir.path());
    ASSERT_EQ(free_run.status, 0) << free_run.err;
    EXPECT_EQ(free_run.out.substr(0, free_run.out.find('\n') + 1),
              sum_line(std::vector<std::uint8_t>(std::size_t{20} << 20), "s0"));
    dir.write("list", free_run.out);
    std::string all_ok;
    for (const std::string& name : operands)
        all_ok += name + ": OK\n";
    struct Case {
        int limit;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {16, {"-j", "1"}},
        {16, {"-j", "4"}},
        {16, {"-j", "40"}},
        {16, {"-j", "4", "-c", "list"}},
        {6, {"-j", "1"}},
        {6, {"-j", "4"}},
        {6, {"-j", "4", "-c", "list"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "ulimit -n " << c.limit << " " << ::testing::PrintToString(c.options));
        const bool check = c.options.back() == "list";
        const RunResult r = run(
            with_descriptor_limit(c.limit, check ? c.options : hash_all(c.options)), dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, check ? all_ok : free_run.out);
    }
}

// One descriptor free, the first file to open stays in its open, the descriptor taken, until
// another thread's open was refused for the full table: that thread waits for the first to close
// its file rather than take the table as full of others' descriptors, and every file is hashed.
TEST(TarvelixsumHostile, OpenInProgressCountsAsTheProgramsOwn) {
    if (emulated()) GTEST_SKIP() << "ulimit -n would limit the emulator's own descriptors";
    if (kSanitized)
        GTEST_SKIP() << "the sanitizers' checks need descriptors the limit leaves none of";
    const TempDir dir;
    std::vector<std::string> names;
    std::string expected;
    for (int i = 0; i < 6; ++i) {
        names.emplace_back("f") += std::to_string(i);
        dir.write(names.back(), names.back());
        expected += sum_line(bytes_of(names.back()), names.back());
    }
    for (const char* jobs : {"2", "3", "15"}) {
        SCOPED_TRACE(::testing::Message() << "-j " << jobs);
        std::vector<std::string> arguments = {"-j", jobs};
        arguments.insert(arguments.end(), names.begin(), names.end());
        auto argv = with_descriptor_limit(4, arguments, kHooked);
        argv.insert(argv.begin(), {"/usr/bin/env", "TARVELIX_TEST_OPEN_AFTER_REFUSAL=1"});
        const RunResult r = run(argv, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, expected);
    }
}

// A file is an error only when it cannot be opened with none of the program's own descriptors
// held: here the list takes the one descriptor the limit leaves.
TEST(TarvelixsumHostile, FileThatCannotBeOpenedAloneIsAnError) {
    if (emulated()) GTEST_SKIP() << "ulimit -n would limit the emulator's own descriptors";
    if (kSanitized)
        GTEST_SKIP() << "the sanitizers' checks need descriptors the limit leaves none of";
    const TempDir dir;
    dir.write("a", "abc");
    dir.write("list", "99c9b9744fc81c819b0a1813cd8940fed69db5b14cfa07f0ba591dfc3c02e872  a\n");
    const RunResult r = run(with_descriptor_limit(4, {"-j", "1", "-c", "list"}), dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "a: FAILED open or read\n");
    EXPECT_EQ(r.err, kProgram + ": a: Too many open files\n" + kProgram +
                         ": WARNING: 1 listed file could not be read\n");
}

// The threads of a process, by their ids.
std::vector<pid_t> threads_of(pid_t pid) {
    std::vector<pid_t> threads;
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (dir == nullptr) return threads;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') threads.push_back(std::stoi(entry->d_name));
    closedir(dir);
    return threads;
}

// Whether process pid is blocked in a write to descriptor fd, as its system call shows.
bool blocked_in_write(pid_t pid, int fd) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string first;
    in >> number >> first;  // "running" reads as no number
    return number == SYS_write && first == "0x" + std::to_string(fd);
}

// SIGTERM reaches the program while it waits to write to a pipe that the test has let fill: the
// reader gets whole lines, a prefix of what the run would have printed, with short lines that
// go out in writes a pipe takes at once and with lines longer than that. The test waits to see
// the program blocked in its write, then signals it and reads the pipe to its end.
TEST(TarvelixsumHostile, SignalEndingTheRunInAWriteLeavesWholeLines) {
    if (emulated()) GTEST_SKIP() << "the signal would reach the emulator, not the program";
    const TempDir dir;
    const std::string name(200, 'n');
    dir.write(name, "abc");
    const std::string digest = "99c9b9744fc81c819b0a1813cd8940fed69db5b14cfa07f0ba591dfc3c02e872";
    struct Case {
        const char* what;
        std::size_t lines;
        std::string name;  // missing names make lines longer than the path limit
    };
    const Case cases[] = {
        {"short lines", 1500, name},
        {"lines longer than a pipe takes at once", 40, std::string(6000, 'm')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string list;
        for (std::size_t i = 0; i < c.lines; ++i)
            list += digest + "  " + c.name + "\n";
        dir.write("list", list);
        const RunResult whole = run({kProgram, "-c", "list"}, dir.path());
        ASSERT_GT(whole.out.size(), std::size_t{100000});

        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        ASSERT_GE(fcntl(out[1], F_SETPIPE_SZ, 16384), 16384);
        const std::string list_path = (dir.path() / "list").string();
        std::vector<std::string> args = {kProgram, "-c", list_path};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        // Waits for a state, not for a time: the program fills the pipe, then blocks.
        int status = 0;
        bool ended = false;
        while (!blocked_in_write(pid, 1)) {
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (ended) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(ended) << "the program ended before it filled the pipe";
        if (!ended) {
            EXPECT_EQ(kill(pid, SIGTERM), 0);
        }
        std::string got;
        char buffer[65536];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
        close(out[0]);
        if (!ended) {
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        EXPECT_FALSE(got.empty());
        EXPECT_TRUE(got.empty() || got.back() == '\n') << got.size() << " bytes";
        EXPECT_TRUE(whole.out.starts_with(got)) << got.size() << " bytes";
    }
}

// A SIGBUS that no mapped read caused (sent by kill, sigqueue, or to one thread) ends the run
// as the default action does, whichever thread takes it. The program is signalled once it has
// opened a FIFO, after the files before it, with workers started for them under -j 4; it
// takes the signal before it can read what is written after.
TEST(TarvelixsumHostile, SignalSentAsSigbusEndsTheRun) {
    if (emulated()) GTEST_SKIP() << "the signals would reach the emulator, not the program";
    const TempDir dir;
    dir.write("a", "a");
    dir.write("b", "b");
    const std::filesystem::path fifo = dir.path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // No core file in the test's folder: the default action of SIGBUS dumps one.
    const rlimit no_core{0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
    // A program already ended makes the write below fail rather than end the test.
    signal(SIGPIPE, SIG_IGN);
    enum class Sender { kKill, kQueue, kWorkerThread };
    struct Case {
        Sender sender;
        const char* jobs;
    };
    for (const Case c : {Case{Sender::kKill, "1"}, Case{Sender::kKill, "4"},
                         Case{Sender::kQueue, "4"}, Case{Sender::kWorkerThread, "4"}}) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.sender) << " -j " << c.jobs);
        const std::string a = (dir.path() / "a").string(), b = (dir.path() / "b").string();
        std::vector<std::string> args = {kProgram, "-j", c.jobs, a, b, fifo.string()};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // once the program reads
        EXPECT_GE(writer, 0);
        if (c.sender == Sender::kKill) {
            EXPECT_EQ(kill(pid, SIGBUS), 0);
        } else if (c.sender == Sender::kQueue) {
            EXPECT_EQ(sigqueue(pid, SIGBUS, sigval{}), 0);
        } else {
            const auto threads = threads_of(pid);
            const auto worker =
                std::find_if(threads.begin(), threads.end(), [&](pid_t tid) { return tid != pid; });
            EXPECT_NE(worker, threads.end()) << "no worker thread";
            EXPECT_EQ(syscall(SYS_tgkill, pid, worker == threads.end() ? pid : *worker, SIGBUS), 0);
        }
        // Only unblocks a program still reading: one the signal has ended already refuses it.
        [[maybe_unused]] const ssize_t written = write(writer, "data\n", 5);
        close(writer);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) << status;
    }
}

}  // namespace
}  // namespace tarvelix::testing
