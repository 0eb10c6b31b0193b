// SPDX-License-Identifier: MIT
// Check mode: reads checksum files and verifies the files they list.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <span>
#include <string_view>

#include "check_line.h"
#include "line_reader.h"
#include "modes.h"
#include "name_escape.h"
#include "sum_line.h"
#include "system.h"

namespace tarvelixsum {

using tarvelix::common::LineReader;
using tarvelix::common::quote_name;

namespace {

// What one checksum file's lines came to; filled in as their results are delivered.
struct Tally {
    // Goes up while the lines are read, as any_entry does; the other fields change only in the
    // callbacks that receive hash results.
    std::size_t improper = 0;
    std::size_t unreadable = 0;
    std::size_t mismatched = 0;
    bool any_entry = false;
    bool any_match = false;
};

// The phrases bring their own leading space: n = 1 gives "WARNING: 1 line is improperly
// formatted", n = 2 takes the plural, and so would 0, though callers skip that count.
std::string count_text(std::size_t n, const char* one, const char* many) {
    return "WARNING: " + std::to_string(n) + (n == 1 ? one : many);
}

class Checker {
  public:
    Checker(const Options& options, OrderedHasher& hasher, Output& out)
        : options_(options), hasher_(hasher), out_(out) {}

    void check_file(const std::string& path);
    bool ok() const { return ok_; }

  private:
    // What a listed file's result is checked against. Results come back in the order asked
    // for, so these wait in a queue of the same order, and the action a request holds is no
    // more than a pointer.
    struct Expected {
        std::array<std::uint8_t, 64> digest;
        Tally* tally;
        int bits;
    };

    void check_entry(CheckEntry&& entry, Tally& tally);
    void take_result(const std::string& name, const HashResult& result);
    void print_result(const std::string& name, std::string_view verdict);
    void summarise(const std::string& shown, const Tally& tally);
    bool quiet_about_results() const { return options_.verbosity == Verbosity::kStatus; }

    const Options& options_;
    OrderedHasher& hasher_;
    Output& out_;
    Spacing spacing_ = Spacing::kUndecided;  // one for the whole run, as in coreutils
    bool ok_ = true;
    std::deque<Tally> tallies_;  // one a checksum file; never moved, as the requests point there
    std::deque<Expected> expected_;  // one a request in flight
    std::string line_;               // the result line being made, its memory kept for the next
};

void Checker::check_file(const std::string& path) {
    const bool from_stdin = path == "-";
    const std::string shown = quote_name(from_stdin ? "standard input" : path, out_.utf8());
    const int fd = from_stdin ? 0 : tarvelix::system::open_for_reading(path);
    if (fd < 0) {
        const int error = errno;
        hasher_.then([this, shown, error] { out_.error(shown + ": " + std::strerror(error)); });
        ok_ = false;
        return;
    }
    Tally& tally = tallies_.emplace_back();
    // Without a limit on a line's length, as coreutils reads checksum files.
    LineReader reader(fd);
    std::string line;
    LineReader::Result result;
    for (std::size_t number = 1; (result = reader.next(line)) == LineReader::Result::kLine;
         ++number) {
        ParsedLine parsed = parse_check_line(line, spacing_);
        // A checksum file read from standard input cannot also ask for standard input.
        if (parsed.kind == LineKind::kEntry && from_stdin && parsed.entry.name == "-")
            parsed.kind = LineKind::kImproper;
        if (parsed.kind == LineKind::kSkip) continue;
        if (parsed.kind == LineKind::kImproper) {
            ++tally.improper;
            if (options_.verbosity == Verbosity::kWarn)
                hasher_.then([this, shown, number] {
                    out_.error(shown + ": " + std::to_string(number) +
                               ": improperly formatted TARVELIX checksum line");
                });
            continue;
        }
        tally.any_entry = true;
        check_entry(std::move(parsed.entry), tally);
    }
    if (!from_stdin) tarvelix::system::close_file(fd);
    if (result == LineReader::Result::kError) {
        hasher_.then([this, shown] { out_.error(shown + ": read error"); });
        ok_ = false;
        return;
    }
    hasher_.then([this, shown, &tally] { summarise(shown, tally); });
}

void Checker::check_entry(CheckEntry&& entry, Tally& tally) {
    expected_.push_back({entry.digest, &tally, entry.bits});
    hasher_.hash(
        std::move(entry.name), entry.bits,
        [this](const std::string& name, const HashResult& result) { take_result(name, result); });
}

void Checker::take_result(const std::string& name, const HashResult& result) {
    const Expected expected = expected_.front();
    expected_.pop_front();
    Tally& tally = *expected.tally;
    const bool quiet = quiet_about_results();
    if (result.error != 0) {
        if (options_.ignore_missing && result.error == ENOENT) return;
        out_.error(quote_name(name, out_.utf8()) + ": " + std::strerror(result.error));
        ++tally.unreadable;
        if (!quiet) print_result(name, ": FAILED open or read\n");
        return;
    }
    const auto digest =
        std::span(expected.digest).first(static_cast<std::size_t>(expected.bits / 8));
    const bool match = std::ranges::equal(digest, result.digest.bytes());
    if (match) {
        tally.any_match = true;
    } else {
        ++tally.mismatched;
    }
    if (!quiet && (!match || options_.verbosity != Verbosity::kQuiet))
        print_result(name, match ? ": OK\n" : ": FAILED\n");
}

void Checker::print_result(const std::string& name, std::string_view verdict) {
    line_.clear();
    append_check_name(line_, name);
    line_ += verdict;
    out_.line(line_);
}

void Checker::summarise(const std::string& shown, const Tally& tally) {
    // Tested before the verbosity, so this error appears even under kStatus.
    if (!tally.any_entry) {
        out_.error(shown + ": no properly formatted checksum lines found");
    } else if (!quiet_about_results()) {
        if (tally.improper != 0)
            out_.error(count_text(tally.improper, " line is improperly formatted",
                                  " lines are improperly formatted"));
        if (tally.unreadable != 0)
            out_.error(count_text(tally.unreadable, " listed file could not be read",
                                  " listed files could not be read"));
        if (tally.mismatched != 0)
            out_.error(count_text(tally.mismatched, " computed checksum did NOT match",
                                  " computed checksums did NOT match"));
        if (options_.ignore_missing && !tally.any_match)
            out_.error(shown + ": no file was verified");
    }
    // Improper lines alone fail a file only in strict mode: three matches and one improper line
    // pass without it.
    const bool file_ok = tally.any_entry && tally.mismatched == 0 && tally.unreadable == 0 &&
                         (!options_.strict || tally.improper == 0) &&
                         (!options_.ignore_missing || tally.any_match);
    ok_ = ok_ && file_ok;
}

}  // namespace

int check_checksums(const Options& options, OrderedHasher& hasher, Output& out) {
    Checker checker(options, hasher, out);
    for (const std::string& path : options.files)
        checker.check_file(path);
    // Has to come before ok(), which the summaries delivered through the hasher can still turn
    // false.
    hasher.finish();
    return checker.ok() ? 0 : 1;
}

}  // namespace tarvelixsum
