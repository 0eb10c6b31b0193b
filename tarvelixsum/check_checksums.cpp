// SPDX-License-Identifier: MIT
// Check mode: reads checksum files and verifies the files they list.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "check_line.h"
#include "modes.h"
#include "name_escape.h"
#include "sum_line.h"

namespace tarvelixsum {

using tarvelix::common::quote_name;

namespace {

// Splits a file into lines without a limit on their length; the last may lack its '\n'.
class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd) {}

    bool next(std::string& line) {
        for (;;) {
            const std::size_t end = pending_.find('\n', scanned_);
            if (end != std::string::npos) {
                line.assign(pending_, start_, end - start_);
                start_ = scanned_ = end + 1;
                return true;
            }
            scanned_ = pending_.size();
            if (eof_ || error_ != 0) break;
            // Lines already handed out go only before a read, not one by one: erasing each
            // from the front would move the rest of the chunk once a line.
            pending_.erase(0, start_);
            scanned_ -= start_;
            start_ = 0;
            fill();
        }
        if (start_ == pending_.size() || error_ != 0) return false;
        line.assign(pending_, start_);
        start_ = scanned_ = pending_.size();
        return true;
    }

    int error() const { return error_; }

  private:
    void fill() {
        char chunk[64 * 1024];
        for (;;) {
            const ssize_t got = read(fd_, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) error_ = errno;
            if (got <= 0) {
                eof_ = true;
                return;
            }
            pending_.append(chunk, static_cast<std::size_t>(got));
            return;
        }
    }

    int fd_;
    std::string pending_;
    std::size_t start_ = 0;    // where the next line begins in pending_
    std::size_t scanned_ = 0;  // pending_ holds no '\n' from start_ up to here
    bool eof_ = false;
    int error_ = 0;
};

// What one checksum file's lines came to; filled in as their results are delivered.
struct Tally {
    std::size_t improper = 0;
    std::size_t unreadable = 0;
    std::size_t mismatched = 0;
    bool any_entry = false;
    bool any_match = false;
};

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
    void check_entry(const CheckEntry& entry, const std::shared_ptr<Tally>& tally);
    void summarise(const std::string& shown, const Tally& tally);
    bool quiet_about_results() const { return options_.verbosity == Verbosity::kStatus; }

    const Options& options_;
    OrderedHasher& hasher_;
    Output& out_;
    Spacing spacing_ = Spacing::kUndecided;  // one for the whole run, as in coreutils
    bool ok_ = true;
};

void Checker::check_file(const std::string& path) {
    const bool from_stdin = path == "-";
    const std::string shown = quote_name(from_stdin ? "standard input" : path, out_.utf8());
    const int fd = from_stdin ? 0 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        hasher_.then([this, shown, error] { out_.error(shown + ": " + std::strerror(error)); });
        ok_ = false;
        return;
    }
    auto tally = std::make_shared<Tally>();
    LineReader reader(fd);
    std::string line;
    for (std::size_t number = 1; reader.next(line); ++number) {
        ParsedLine parsed = parse_check_line(line, spacing_);
        // A checksum file read from standard input cannot also ask for standard input.
        if (parsed.kind == LineKind::kEntry && from_stdin && parsed.entry.name == "-")
            parsed.kind = LineKind::kImproper;
        if (parsed.kind == LineKind::kSkip) continue;
        if (parsed.kind == LineKind::kImproper) {
            ++tally->improper;
            if (options_.verbosity == Verbosity::kWarn)
                hasher_.then([this, shown, number] {
                    out_.error(shown + ": " + std::to_string(number) +
                               ": improperly formatted TARVELIX checksum line");
                });
            continue;
        }
        tally->any_entry = true;
        check_entry(parsed.entry, tally);
    }
    if (!from_stdin) close(fd);
    if (reader.error() != 0) {
        hasher_.then([this, shown] { out_.error(shown + ": read error"); });
        ok_ = false;
        return;
    }
    hasher_.then([this, shown, tally] { summarise(shown, *tally); });
}

void Checker::check_entry(const CheckEntry& entry, const std::shared_ptr<Tally>& tally) {
    hasher_.hash(entry.name, entry.bits, [this, entry, tally](const HashResult& result) {
        const bool quiet = quiet_about_results();
        if (result.error != 0) {
            if (options_.ignore_missing && result.error == ENOENT) return;
            out_.error(quote_name(entry.name, out_.utf8()) + ": " + std::strerror(result.error));
            ++tally->unreadable;
            if (!quiet) out_.line(check_name(entry.name) + ": FAILED open or read\n");
            return;
        }
        const auto expected = std::span(entry.digest).first(entry.digest_bytes());
        const bool match = std::ranges::equal(expected, result.digest.bytes());
        if (match) {
            tally->any_match = true;
        } else {
            ++tally->mismatched;
        }
        if (!quiet && (!match || options_.verbosity != Verbosity::kQuiet))
            out_.line(check_name(entry.name) + (match ? ": OK\n" : ": FAILED\n"));
    });
}

void Checker::summarise(const std::string& shown, const Tally& tally) {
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
    hasher.finish();
    return checker.ok() ? 0 : 1;
}

}  // namespace tarvelixsum
