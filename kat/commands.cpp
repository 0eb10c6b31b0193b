// SPDX-License-Identifier: MIT
// The three commands of tarvelix-kat: generate, check and respond.
#include "commands.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "answer_file.h"
#include "answer_sets.h"
#include "atomic_file.h"
#include "digest.h"
#include "line_reader.h"
#include "system.h"

namespace tarvelix::kat {

using common::LineReader;
using common::remove_temporary_files_on_signals;
using common::write_file_atomically;

namespace {

void print_error(const std::string& program, const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", program.c_str(), text.c_str());
}

// Standard output must have taken everything, or the run failed whatever it computed.
int finish(const std::string& program, int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: write error: %s\n", program.c_str(), std::strerror(errno));
        return kStatusTrouble;
    }
    return status;
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd, bool owned) : fd_(fd), owned_(owned) {}
    ~FileDescriptor() {
        if (owned_ && fd_ >= 0) system::close_file(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
    bool owned_;
};

FileDescriptor open_input(const std::string& path) {
    if (path == "-") return FileDescriptor(0, false);
    return FileDescriptor(system::open_for_reading(path), true);
}

// Reads every line of fd through a parser: on_line(line) for each (as it came, without its
// '\n'), then on_entry(entry) for each entry the line completes. Returns false once something
// is wrong, after saying what, or when on_entry returns false (it has then said so, if need be).
template <class OnLine, class OnEntry>
bool read_entries(const std::string& program, const std::string& path, FileMode mode, int fd,
                  int copy, OnLine&& on_line, OnEntry&& on_entry) {
    auto fail = [&](std::size_t line, const std::string& text) {
        print_error(program, path + ":" + std::to_string(line) + ": " + text);
        return false;
    };
    LineReader reader(fd, kMaxLineBytes, copy);
    Parser parser(mode);
    std::vector<Entry> done;
    std::string line;
    for (;;) {
        const LineReader::Result result = reader.next(line);
        if (result == LineReader::Result::kEnd) break;
        if (result == LineReader::Result::kError) {
            print_error(program, path + ": " + std::strerror(reader.error()));
            return false;
        }
        if (result == LineReader::Result::kTooLong)
            return fail(parser.line_number() + 1,
                        "line longer than " + std::to_string(kMaxLineBytes) + " bytes");
        if (const auto problem = parser.line(line, done))
            return fail(problem->line, problem->message);
        on_line(line);
        for (const Entry& entry : done)
            if (!on_entry(entry)) return false;
        done.clear();
    }
    if (const auto problem = parser.end()) return fail(problem->line, problem->message);
    return true;
}

// What one answer file came to.
struct FileTally {
    std::size_t answers = 0;
    std::size_t mismatched = 0;
};

class Checker {
  public:
    Checker(const std::string& program, const std::string& path) : program_(program), path_(path) {}

    // Returns false when the file could not be read to its end.
    bool run(FileTally& tally);

  private:
    void check_entry(const Entry& entry, FileTally& tally);
    bool fail(std::size_t line, const std::string& text) {
        print_error(program_, path_ + ":" + std::to_string(line) + ": " + text);
        return false;
    }

    const std::string& program_;
    const std::string& path_;
    std::optional<MonteCarlo> chain_;
};

bool Checker::run(FileTally& tally) {
    const FileDescriptor fd = open_input(path_);
    if (fd.get() < 0) {
        print_error(program_, path_ + ": " + std::strerror(errno));
        return false;
    }
    const bool read = read_entries(
        program_, path_, FileMode::kAnswers, fd.get(), -1, [](const std::string&) {},
        [&](const Entry& entry) {
            check_entry(entry, tally);
            return true;
        });
    if (!read) return false;
    if (tally.answers == 0) {
        print_error(program_, path_ + ": no answers found");
        return false;
    }
    return true;
}

void Checker::check_entry(const Entry& entry, FileTally& tally) {
    Digest computed;
    switch (entry.kind) {
        case EntryKind::kSeed:
            chain_.emplace(std::span<const std::uint8_t, kMonteCarloBytes>(entry.message.data(),
                                                                           kMonteCarloBytes));
            return;
        case EntryKind::kMessage:
            computed = digest_bits(entry.md->bits(), entry.message, entry.bits);
            break;
        case EntryKind::kRepeat:
            computed = digest_repeated(entry.md->bits(), entry.text, entry.repeat);
            break;
        case EntryKind::kCheckpoint:
            computed = chain_->next_checkpoint(entry.md->bits());
            break;
    }
    ++tally.answers;
    if (computed == *entry.md) return;
    ++tally.mismatched;
    std::printf("%s:%zu: %s: MD does not match\n", path_.c_str(), entry.md_line,
                entry.label().c_str());
}

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + (n == 1 ? one : many);
}

// The whole request, or the reason it cannot be had.
std::string answer_of(const Entry& entry, int hashbitlen, std::optional<MonteCarlo>& chain) {
    switch (entry.kind) {
        case EntryKind::kMessage:
            return digest_bits(hashbitlen, entry.message, entry.bits).hex(HexCase::upper);
        case EntryKind::kRepeat:
            return digest_repeated(hashbitlen, entry.text, entry.repeat).hex(HexCase::upper);
        case EntryKind::kCheckpoint:
            return chain->next_checkpoint(hashbitlen).hex(HexCase::upper);
        case EntryKind::kSeed:
            break;
    }
    return {};
}

// The most bytes one request may ask to hash in all. One Repeat may ask for 2^36 bytes (about
// a minute); a request of many would take as long as it liked. 4 GiB holds the extremely long
// message of the known-answer set four times over.
constexpr std::uint64_t kMaxRequestHashBytes = std::uint64_t{1} << 32;
// What one Monte Carlo checkpoint hashes: its iterations, each over the 128-byte message.
constexpr std::uint64_t kCheckpointBytes = std::uint64_t{kMonteCarloIterations} * kMonteCarloBytes;

// The bytes answering an entry hashes; a Seed's are its checkpoints'.
std::uint64_t work_of(const Entry& entry) {
    switch (entry.kind) {
        case EntryKind::kMessage:
            return (entry.bits + 7) / 8;
        case EntryKind::kRepeat:
            return entry.repeat * entry.text.size();  // at most kMaxRepeatBytes: the parser's
        case EntryKind::kCheckpoint:
            return kCheckpointBytes;
        case EntryKind::kSeed:
            break;
    }
    return 0;
}

// What checking a request learnt that answering it needs: for each Seed, in order, whether it
// stands alone (asking for its whole chain) rather than before its checkpoints. Bounded as the
// request's work is.
struct RequestPlan {
    std::vector<bool> lone_seeds;
};

// Reads the whole request from fd (each byte also into copy, if one is given), parsing it and
// adding up the bytes its answers would hash. Returns nullopt, after saying why, for a request
// that is malformed, empty or asks for too much work.
std::optional<RequestPlan> check_request(const std::string& program, const std::string& request,
                                         int fd, int copy) {
    RequestPlan plan;
    // A Seed alone asks for the whole chain, which only the entry after it tells.
    std::optional<std::size_t> open_seed;  // the line of a Seed not yet known to be alone
    std::uint64_t work = 0;
    std::size_t entries = 0;
    auto add_work = [&](std::uint64_t bytes, std::size_t line, const std::string& label) {
        work += bytes;
        if (work <= kMaxRequestHashBytes) return true;
        print_error(program, request + ":" + std::to_string(line) + ": " + label +
                                 " takes the request past " + std::to_string(kMaxRequestHashBytes) +
                                 " bytes to hash");
        return false;
    };
    auto close_seed = [&](bool alone) {
        if (!open_seed) return true;
        plan.lone_seeds.push_back(alone);
        const std::size_t line = *open_seed;
        open_seed.reset();
        return !alone || add_work(kMonteCarloCheckpoints * kCheckpointBytes, line, "Seed");
    };
    const bool checked = read_entries(
        program, request, FileMode::kRequest, fd, copy, [](const std::string&) {},
        [&](const Entry& entry) {
            ++entries;
            if (!close_seed(entry.kind != EntryKind::kCheckpoint)) return false;
            if (entry.kind == EntryKind::kSeed) {
                open_seed = entry.first_line;
                return true;
            }
            return add_work(work_of(entry), entry.first_line, entry.label());
        });
    if (!checked || !close_seed(true)) return std::nullopt;
    if (entries == 0) {
        print_error(program, request + ": no entries to answer");
        return std::nullopt;
    }
    return plan;
}

// Reads the checked request again from fd and prints every line as it came, each answer after
// the line that completes its entry, in the request's own line ending. Returns false when the
// request no longer reads as it did, or standard output fails.
bool answer_request(const std::string& program, const std::string& request, int hashbitlen, int fd,
                    const RequestPlan& plan) {
    std::optional<MonteCarlo> chain;
    std::size_t seeds = 0;
    const char* ending = "\n";
    return read_entries(
        program, request, FileMode::kRequest, fd, -1,
        [&](const std::string& line) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
            ending = line.ends_with('\r') ? "\r\n" : "\n";
        },
        [&](const Entry& entry) {
            if (entry.kind != EntryKind::kSeed) {
                std::printf("MD = %s%s", answer_of(entry, hashbitlen, chain).c_str(), ending);
            } else {
                chain.emplace(std::span<const std::uint8_t, kMonteCarloBytes>(entry.message.data(),
                                                                              kMonteCarloBytes));
                if (seeds < plan.lone_seeds.size() && plan.lone_seeds[seeds])
                    for (int j = 0; j < kMonteCarloCheckpoints; ++j)
                        std::printf("%sj = %d%sMD = %s%s", ending, j, ending,
                                    chain->next_checkpoint(hashbitlen).hex(HexCase::upper).c_str(),
                                    ending);
                ++seeds;
            }
            // Nothing more can be delivered: stop hashing for it.
            return std::ferror(stdout) == 0;
        });
}

// Names in the current directory are shown as they are, without "./".
std::string path_in(std::string directory, const std::string& name) {
    if (directory == ".") return name;
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    return directory == "/" ? "/" + name : directory + "/" + name;
}

}  // namespace

int generate(const std::string& program, const std::vector<int>& lengths,
             const std::string& directory) {
    remove_temporary_files_on_signals();
    for (const int hashbitlen : lengths) {
        for (const SetKind kind : kSetKinds) {
            // Computed whole before the file is opened, so an interrupted run leaves nothing.
            const std::string content = make_answer_file(kind, hashbitlen);
            const std::string path = path_in(directory, set_file_name(kind, hashbitlen));
            if (const auto problem = write_file_atomically(path, content)) {
                print_error(program, path + ": " + *problem);
                return kStatusTrouble;
            }
        }
    }
    return kStatusOk;
}

int check(const std::string& program, const std::vector<std::string>& files) {
    bool trouble = false;
    std::size_t mismatched = 0;
    for (const std::string& path : files) {
        FileTally tally;
        Checker checker(program, path);
        if (!checker.run(tally)) {
            trouble = true;
            mismatched += tally.mismatched;
            continue;
        }
        mismatched += tally.mismatched;
        if (tally.mismatched == 0) {
            std::printf("%s: %s OK\n", path.c_str(),
                        plural(tally.answers, " answer", " answers").c_str());
        } else {
            std::printf("%s: %zu of %s did NOT match\n", path.c_str(), tally.mismatched,
                        plural(tally.answers, " answer", " answers").c_str());
        }
    }
    if (mismatched != 0)
        print_error(program, "WARNING: " + plural(mismatched, " answer did NOT match",
                                                  " answers did NOT match"));
    return finish(program, trouble           ? kStatusTrouble
                           : mismatched != 0 ? kStatusMismatch
                                             : kStatusOk);
}

int respond(const std::string& program, int hashbitlen, const std::string& request) {
    const FileDescriptor fd = open_input(request);
    if (fd.get() < 0) {
        print_error(program, request + ": " + std::strerror(errno));
        return kStatusTrouble;
    }
    // A regular file is read again from where it started; anything else from a copy.
    const bool rereadable = system::kind_of(fd.get()) == system::FileKind::kRegular;
    const long long start = rereadable ? system::seek(fd.get(), 0, SEEK_CUR) : -1;
    const FileDescriptor copy(rereadable && start >= 0 ? -1 : system::anonymous_temporary_file(),
                              true);
    if (start < 0 && copy.get() < 0) {
        print_error(program, request + ": no temporary file for a copy: " + std::strerror(errno));
        return kStatusTrouble;
    }

    // A request that cannot be answered prints nothing.
    const std::optional<RequestPlan> plan = check_request(program, request, fd.get(), copy.get());
    if (!plan) return kStatusTrouble;

    const int again = copy.get() >= 0 ? copy.get() : fd.get();
    if (system::seek(again, copy.get() >= 0 ? 0 : start, SEEK_SET) < 0) {
        print_error(program, request + ": " + std::strerror(errno));
        return kStatusTrouble;
    }
    const bool answered = answer_request(program, request, hashbitlen, again, *plan);
    // A regular file changed between the readings can still fail here, its lines half printed.
    return finish(program, answered ? kStatusOk : kStatusTrouble);
}

}  // namespace tarvelix::kat
