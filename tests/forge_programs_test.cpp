// SPDX-License-Identifier: MIT
// tarvelix-forge as a user runs it: its outputs confirmed by tarvelixsum and Tarvelix-1, its
// refusals and errors by message and status, and nothing left behind when it fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "forge.h"
#include "test_helpers_internal.h"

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

// The tests' copy of the program run from dir with TARVELIX_TEST_HOLD_TEMPORARY=holds (see
// common/atomic_file.h), so that it stops once that many temporary files exist; the constructor
// returns when it has said so on standard error.
class HeldRun {
  public:
    HeldRun(const fs::path& dir, const std::vector<std::string>& command, int holds) {
        std::vector<std::string> argv{TARVELIX_FORGE_HOOKED_PATH};
        argv.insert(argv.end(), command.begin(), command.end());
        int err[2];
        if (pipe(err) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(err[1], 2);
            close(err[0]);
            close(err[1]);
            if (chdir(dir.c_str()) != 0) _exit(125);
            setenv("TARVELIX_TEST_HOLD_TEMPORARY", std::to_string(holds).c_str(), 1);
            std::vector<char*> args;
            for (std::string& a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(err[1]);
        err_ = err[0];
        // Blocks until the lines arrive, or ends early at the end of the stream if the program
        // ends without holding.
        std::string text;
        char c;
        while (std::count(text.begin(), text.end(), '\n') < holds && read(err_, &c, 1) == 1)
            text += c;
        held_ = text;
    }
    ~HeldRun() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(err_);
    }
    HeldRun(const HeldRun&) = delete;
    HeldRun& operator=(const HeldRun&) = delete;

    const std::string& held() const { return held_; }
    // Signals the program and returns the signal that ended it, or 0 if it exited.
    int end_with(int signal_number) {
        kill(pid_, signal_number);
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

  private:
    pid_t pid_ = -1;
    int err_ = -1;
    bool reaped_ = false;
    std::string held_;
};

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
            EXPECT_EQ(t.out, testing::text_mode("Hash Value = " + upper(digest) + "\n"));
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
    fs::create_directory(dir.path() / "adir");
    dir.write("adir/x", "");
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
        // Neither output is replaced when either cannot be placed.
        {{"collide", "file", "out", "adir"}, "adir: Is a directory"},
        {{"collide", "file", "adir", "out"}, "adir: Is a directory"},
        {{"second-preimage", "file", "adir"}, "adir: Is a directory"},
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
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"adir", "file", "locked", "other", "out"}));
}

TEST(ForgeProgram, HelpAndVersion) {
    const auto help = run({kForge, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: " + kForge + " preimage", 0), 0u) << help.out;
    const auto version = run({kForge, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "tarvelix-forge (Tarvelix) " TARVELIX_VERSION "\n");
}

// Names up to the longest a directory entry may have: the temporary file's own name is short
// whatever the output's.
TEST(ForgeProgram, OutputNamesOfAnyLengthTheFileSystemTakes) {
    const TempDir dir;
    dir.write("file", std::string(100, 'x'));
    for (const std::size_t length : {std::size_t{243}, std::size_t{250}, std::size_t{255}}) {
        SCOPED_TRACE(length);
        const std::string one(length, 'a'), two(length, 'b');
        const auto forged = run({kForge, "second-preimage", "file", one}, dir.path());
        EXPECT_EQ(forged.status, 0) << forged.err;
        expect_confirmed(forged.out, dir.path());
        const auto pair = run({kForge, "collide", "file", one, two}, dir.path());
        EXPECT_EQ(pair.status, 0) << pair.err;
        expect_confirmed(pair.out, dir.path());
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{one, two, "file"}));
        fs::remove(dir.path() / one);
        fs::remove(dir.path() / two);
    }
}

// A WANT that already has FILE's digest, or differs from FILE only in the word the forgery
// rewrites, would give back FILE itself: refused, with the reason, and nothing written.
TEST(ForgeProgram, SecondPreimageLikeNeverHandsBackTheOriginal) {
    std::mt19937 rng(7);
    const TempDir dir;
    const std::string original = random_text(rng, 1000);
    dir.write("file", original);
    // Which word the forgery rewrites, from a WANT it can use.
    std::string wanted = original;
    wanted[0] = static_cast<char>(wanted[0] ^ 1);
    dir.write("wanted", wanted);
    const auto probe =
        run({kForge, "-v", "second-preimage", "--like", "wanted", "file", "probe"}, dir.path());
    ASSERT_EQ(probe.status, 0) << probe.err;
    const auto at = probe.err.find("(byte ");
    ASSERT_NE(at, std::string::npos) << probe.err;
    const auto word_byte = static_cast<std::size_t>(std::stoul(probe.err.substr(at + 6)));
    std::string word_changed = original;
    for (std::size_t i = word_byte; i < word_byte + 4; ++i)
        word_changed[i] = static_cast<char>(~word_changed[i]);
    dir.write("out", "kept");
    for (const std::string& like : {original, word_changed}) {
        dir.write("like", like);
        const auto r =
            run({kForge, "second-preimage", "--like", "like", "file", "out"}, dir.path());
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, kForge +
                             ": out: would be a copy of file: like differs from it at most in "
                             "the word the forgery rewrites; change like elsewhere too, or "
                             "leave out --like\n");
        EXPECT_EQ(testing::read_file(dir.path() / "out"), "kept");
    }
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"file", "like", "out", "probe", "wanted"}));
}

// Standard output full or closed: the files are written, but the run fails and says why.
TEST(ForgeProgram, StandardOutputThatCannotBeWrittenIsAnError) {
    const TempDir dir;
    dir.write("file", std::string(100, 'x'));
    const std::vector<std::vector<std::string>> commands = {
        {"second-preimage", "file", "out"},
        {"collide", "file", "one", "two"},
        {"preimage", sum_of(dir.path() / "file", 256), "found"},
        {"--help"},
        {"--version"},
    };
    const std::pair<std::string, std::string> outputs[] = {
        {">/dev/full", "No space left on device"}, {">&-", "Bad file descriptor"}};
    for (const auto& arguments : commands) {
        for (const auto& [redirect, reason] : outputs) {
            std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirect,
                                             kForge};
            argv.insert(argv.end(), arguments.begin(), arguments.end());
            SCOPED_TRACE(arguments[0] + " " + redirect);
            const auto r = run(argv, dir.path());
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, kForge + ": write error: " + reason + "\n");
        }
    }
}

// Interrupted once its temporary files exist, a run leaves none of them, and the files it
// would have replaced keep what they held.
// fs::file_type of what is at path itself, a symbolic link not followed.
fs::file_type type_at(const fs::path& path) {
    return fs::symlink_status(path).type();
}

// An output that is a named pipe, a device or a link to one is written into, never replaced by
// a regular file; its temporary file lives in TMPDIR and is gone afterwards.
TEST(ForgeProgram, OutputsThatAreNotRegularFilesAreWrittenInto) {
    const TempDir dir;
    dir.write("file", std::string(100, 'x'));
    fs::create_directory(dir.path() / "tmp");
    const std::string abc = sum_of(dir.write("abc", "abc"), 256);
    const std::vector<std::vector<std::string>> commands = {
        {"preimage", abc, "out"},
        {"second-preimage", "file", "out"},
        {"collide", "file", "first", "out"},
    };
    const auto forge = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv{"/usr/bin/env", "TMPDIR=" + (dir.path() / "tmp").string(),
                                      kForge};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, dir.path());
    };
    for (const bool through_link : {false, true}) {
        for (const auto& args : commands) {
            SCOPED_TRACE(args[0] + (through_link ? " through a link" : ""));
            const fs::path pipe = dir.path() / (through_link ? "pipe" : "out");
            testing::FifoReader reader(pipe);
            if (through_link) fs::create_symlink("pipe", dir.path() / "out");
            const auto r = forge(args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(type_at(pipe), fs::file_type::fifo);
            if (through_link) {
                EXPECT_EQ(type_at(dir.path() / "out"), fs::file_type::symlink);
            }
            // The bytes that came through the pipe have the digest printed for out.
            const auto written = dir.write("written", reader.take());
            const std::string last_line = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
            EXPECT_EQ(last_line, sum_of(written, 256) + "  out\n") << r.out;
            EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
            fs::remove(dir.path() / "out");
            fs::remove(pipe);
            fs::remove(dir.path() / "written");
            fs::remove(dir.path() / "first");
        }
    }
    // Device nodes of the machine's own numbers, made in the test's directory so that a fault
    // cannot replace the machine's /dev/null or /dev/full.
    if (!testing::make_device_like(dir.path() / "null", "/dev/null") ||
        !testing::make_device_like(dir.path() / "full", "/dev/full"))
        GTEST_SKIP() << "no device nodes can be made here (not root, or mounted nodev)";
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0]);
        for (const std::string device : {"null", "full"}) {
            auto with_device = args;
            with_device.back() = device;
            const auto r = forge(with_device);
            EXPECT_EQ(type_at(dir.path() / device), fs::file_type::character);
            EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
            if (device == "null") {
                EXPECT_EQ(r.status, 0) << r.err;
            } else {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.err, kForge + ": full: No space left on device\n");
            }
        }
        fs::remove(dir.path() / "first");
    }
}

TEST(ForgeProgram, SignalsLeaveNoTemporaryFile) {
    if (testing::emulated()) GTEST_SKIP() << "the signals would reach the emulator";
    const TempDir dir;
    dir.write("file", std::string(3 << 20, 'x'));
    struct Case {
        std::vector<std::string> args;
        int temporaries;
        int signal_number;
    };
    const Case cases[] = {
        {{"second-preimage", "file", "out"}, 1, SIGINT},
        {{"collide", "file", "out", "two"}, 2, SIGTERM},
        {{"preimage", sum_of(dir.path() / "file", 256), "out"}, 1, SIGHUP},
    };
    dir.write("out", "kept");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        HeldRun held(dir.path(), c.args, c.temporaries);
        ASSERT_EQ(std::count(held.held().begin(), held.held().end(), '\n'), c.temporaries)
            << held.held();
        EXPECT_EQ(names_in(dir.path()).size(), 2u + static_cast<std::size_t>(c.temporaries));
        EXPECT_EQ(held.end_with(c.signal_number), c.signal_number);
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"file", "out"}));
        EXPECT_EQ(testing::read_file(dir.path() / "out"), "kept");
    }
}

// The installed program has no testing hooks: the variable that holds the tests' copy changes
// nothing in it. Asked to hold at a count no run reaches, the tests' copy says "holding" and
// goes on, so that a hook left in the program would show in its messages rather than as a run
// that never ends.
TEST(ForgeProgram, ProgramHasNoTestingHooks) {
    const TempDir dir;
    dir.write("file", "some bytes to forge against");
    const struct {
        std::string program;
        std::string err;
    } cases[] = {{kForge, ""}, {TARVELIX_FORGE_HOOKED_PATH, "holding ./.tarvelix-"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const auto r = run({"/bin/sh", "-c",
                            "TARVELIX_TEST_HOLD_TEMPORARY=99 exec \"$0\" second-preimage "
                            "file out >/dev/null",
                            c.program},
                           dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        EXPECT_EQ(r.err.empty(), c.err.empty()) << r.err;
        EXPECT_EQ(sum_of(dir.path() / "out", 256), sum_of(dir.path() / "file", 256));
        fs::remove(dir.path() / "out");
    }
}

// Under an address-space limit the run either succeeds or ends in "memory exhausted" and status
// 1, never in an abort, and leaves no temporary file. The limits run from the lowest at which
// the program starts at all to the lowest at which it gets through.
TEST(ForgeProgram, MemoryLimitsEndInAMessageNotAnAbort) {
    if (testing::emulated())
        GTEST_SKIP() << "ulimit -v would limit the emulator's own address space";
    const TempDir dir;
    dir.write("file", std::string(3 << 20, 'x'));
    auto limited = [&](long kib, const std::vector<std::string>& args) {
        std::vector<std::string> argv = {kForge};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(testing::address_limited(kib, argv), dir.path());
    };
    constexpr long kHigh = 4 << 20;
    if (limited(kHigh, {"--version"}).status != 0)
        GTEST_SKIP() << "needs more than 4 GiB of address space (sanitizer?)";
    const long starts = testing::lowest_passing(
        0, kHigh, [&](long kib) { return limited(kib, {"--version"}).status == 0; });
    const std::vector<std::vector<std::string>> commands = {{"second-preimage", "file", "out"},
                                                            {"collide", "file", "out", "two"}};
    for (const auto& args : commands) {
        const long through = testing::lowest_passing(starts, kHigh, [&](long kib) {
            const bool passed = limited(kib, args).status == 0;
            fs::remove(dir.path() / "out");
            fs::remove(dir.path() / "two");
            return passed;
        });
        ASSERT_LT(starts, through);
        for (long kib = starts; kib < through; kib += std::max(1L, (through - starts) / 16)) {
            SCOPED_TRACE(args[0] + " under ulimit -v " + std::to_string(kib));
            const auto r = limited(kib, args);
            // Address-space layout varies from run to run, so a limit near the edge may let one
            // through.
            if (r.status == 0) {
                fs::remove(dir.path() / "out");
                fs::remove(dir.path() / "two");
                continue;
            }
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(r.err, kForge + ": memory exhausted\n");
            EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"file"}));
        }
    }
}

}  // namespace
}  // namespace tarvelix::forge
