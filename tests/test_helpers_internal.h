// SPDX-License-Identifier: MIT
// Helpers shared by the tests that link the internal library (tarvelix_testing): random bytes,
// records compared by the parts that take part in a computation, the plain model of the hash
// (which reaches tarvelix_internal.h), and running the programs as a user does. The helpers on
// the public interface alone are in test_helpers_public.h, which this includes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hash_model.h"
#include "posix_only.h"
#include "tarvelix.h"
#include "test_helpers_public.h"

namespace tarvelix::testing {

std::vector<std::uint8_t> bytes_of(std::string_view text);
std::vector<std::uint8_t> random_bytes(std::mt19937& rng, std::size_t count);
inline std::uint32_t random_word(std::mt19937& rng) {
    return static_cast<std::uint32_t>(rng());
}

// The digest of the first bits of message, fed in one Update, as upper-case hexadecimal.
std::string digest_hex(int hashbitlen, std::span<const std::uint8_t> message, std::uint32_t bits);
inline std::string digest_hex(int hashbitlen, std::string_view text) {
    const auto bytes = bytes_of(text);
    return digest_hex(hashbitlen, bytes, static_cast<std::uint32_t>(bytes.size() * 8));
}

// Equal in every byte and word that the records' digest length reads: the first L bytes of
// block, the valid bytes of pending, n words of outwords, n + 1 of chainwords.
::testing::AssertionResult same_record(const HashState& a, const HashState& b);

// A record of random bytes throughout, tails and padding included, but for its digest length:
// a backend that writes anything the reference leaves alone, or mixes up two records, shows in
// a comparison with bytes_equal.
HashState random_record(std::mt19937& rng, int hashbitlen);
// Equal in every byte, with same_record's account of the first difference that counts.
::testing::AssertionResult bytes_equal(const HashState& a, const HashState& b);

struct RunResult {
    std::string out;
    std::string err;
    int status;              // the exit status, or 128 + the signal that ended the process
    bool timed_out = false;  // killed for running past the time allowed
};

// Runs argv[0] with the arguments that follow, in cwd (empty: the current directory), with
// input on standard input, and collects both output streams. A process still running after
// timeout is killed, so a program that hangs fails its test instead of stalling the suite.
// In a build for a target that this machine runs only under an emulator, every program of the
// build that the command starts, as argv[0] or as an argument to a host program such as
// /bin/sh, runs through that emulator; host programs run as they are.
RunResult run(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {},
              std::string_view input = {},
              std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Whether this build's programs run under an emulator (a cross build tested with qemu-user).
bool emulated();

// argv run by a shell with its address space limited to kib KiB, as ulimit -v does.
std::vector<std::string> address_limited(long kib, const std::vector<std::string>& argv);

// The lowest limit in (low, high], to within 16, at which passes holds, for a predicate that
// holds from some point on: a binary search, high when nothing lower passes.
inline long lowest_passing(long low, long high, const std::function<bool(long)>& passes) {
    while (high - low > 16) {
        const long middle = low + (high - low) / 2;
        (passes(middle) ? high : low) = middle;
    }
    return high;
}

// A command that a host shell can start in place of program: program itself, or, in an emulated
// build, a launcher script that starts it through the emulator. For program paths written into
// a shell command line, where run() cannot see them.
std::string host_command(const std::string& program);

// A fresh directory, removed with everything in it when the test ends.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path write(const std::string& name, std::string_view content) const;

  private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

// The line end of files written in text mode: CRLF on Windows, LF elsewhere.
#if defined(_WIN32)
inline constexpr std::string_view kTextLineEnd = "\r\n";
#else
inline constexpr std::string_view kTextLineEnd = "\n";
#endif
// Text written with LF line ends, as a program writing it in text mode leaves it in its file.
inline std::string text_mode(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') {
            out += kTextLineEnd;
        } else {
            out += c;
        }
    }
    return out;
}

// A message of the C library's getopt_long as this system words it, from glibc's wording:
// mingw-w64's getopt (BSD's) names a short option bare, and an unknown one "unknown".
// What tarvelixsum puts between a digest and a name it read as it does by default (not from a
// terminal): binary's '*' where text and binary differ (Windows), as coreutils does there.
#if defined(_WIN32)
inline constexpr const char* kDefaultSeparator = " *";
#else
inline constexpr const char* kDefaultSeparator = "  ";
#endif

inline std::string getopt_message(std::string glibc) {
#if defined(_WIN32)
    if (glibc.starts_with("invalid option -- ")) glibc.replace(0, 7, "unknown");
    // Long options: the name without its dashes after " -- ".
    const auto long_name = [&](std::size_t from) {
        const std::size_t start = glibc.find("'--", from) + 3;
        return glibc.substr(start, glibc.find('\'', start) - start);
    };
    if (glibc.starts_with("unrecognized option '--")) return "unknown option -- " + long_name(0);
    if (glibc.starts_with("option '--") && glibc.ends_with("' requires an argument"))
        return "option requires an argument -- " + long_name(0);
    if (glibc.starts_with("'--") && glibc.find("' is ambiguous") != std::string::npos)
        return "ambiguous option -- " + long_name(0);
    if (glibc.ends_with("'")) {
        const std::size_t quote = glibc.rfind('\'', glibc.size() - 2);
        if (quote != std::string::npos && quote + 3 == glibc.size())
            glibc = glibc.substr(0, quote) + glibc[quote + 1];
    }
#endif
    return glibc;
}

// A named pipe made at path and held open for reading without waiting for a writer, so that a
// program run to its end can write into it up to a pipe's capacity; take() returns what arrived.
class FifoReader {
  public:
    explicit FifoReader(const std::filesystem::path& path);
    ~FifoReader();
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    std::string take();

  private:
    int fd_ = -1;
};

// A character device node at path with the numbers of model (say /dev/null), so that a test can
// see what a program does to a device without touching the machine's own. False where no usable
// node can be made: not root, or a file system mounted without devices.
bool make_device_like(const std::filesystem::path& path, const std::filesystem::path& model);

}  // namespace tarvelix::testing
