// The three commands of tarvelix-kat: generate, check and respond.
#include "commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "answer_file.h"
#include "answer_sets.h"
#include "atomic_file.h"
#include "digest.h"

namespace tarvelix::kat {

using common::remove_temporary_files_on_signals;
using common::write_file_atomically;

namespace {

// A request is read whole before anything is answered; this bounds what that may take.
constexpr std::size_t kMaxRequestBytes = std::size_t{256} << 20;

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

// Lines of a file or of standard input, each at most kMaxLineBytes long.
class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd) {}

    enum class Result { kLine, kEnd, kTooLong, kError };

    Result next(std::string& line) {
        for (;;) {
            const std::size_t end = buffer_.find('\n', start_);
            if (end != std::string::npos) {
                if (end - start_ > kMaxLineBytes) return Result::kTooLong;
                line.assign(buffer_, start_, end - start_);
                start_ = end + 1;
                return Result::kLine;
            }
            if (buffer_.size() - start_ > kMaxLineBytes) return Result::kTooLong;
            if (eof_) break;
            buffer_.erase(0, start_);
            start_ = 0;
            if (!fill()) return Result::kError;
        }
        if (start_ == buffer_.size()) return Result::kEnd;
        line.assign(buffer_, start_);
        start_ = buffer_.size();
        return Result::kLine;
    }

    int error() const { return error_; }

  private:
    bool fill() {
        char chunk[64 * 1024];
        for (;;) {
            const ssize_t got = read(fd_, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                error_ = errno;
                return false;
            }
            if (got == 0) eof_ = true;
            buffer_.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
    }

    int fd_;
    std::string buffer_;
    std::size_t start_ = 0;
    bool eof_ = false;
    int error_ = 0;
};

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd, bool owned) : fd_(fd), owned_(owned) {}
    ~FileDescriptor() {
        if (owned_ && fd_ >= 0) close(fd_);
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
    return FileDescriptor(open(path.c_str(), O_RDONLY | O_CLOEXEC), true);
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
    LineReader reader(fd.get());
    Parser parser(FileMode::kAnswers);
    std::vector<Entry> done;
    std::string line;
    for (;;) {
        const LineReader::Result result = reader.next(line);
        if (result == LineReader::Result::kEnd) break;
        if (result == LineReader::Result::kError) {
            print_error(program_, path_ + ": " + std::strerror(reader.error()));
            return false;
        }
        if (result == LineReader::Result::kTooLong)
            return fail(parser.line_number() + 1,
                        "line longer than " + std::to_string(kMaxLineBytes) + " bytes");
        if (const auto problem = parser.line(line, done))
            return fail(problem->line, problem->message);
        for (const Entry& entry : done)
            check_entry(entry, tally);
        done.clear();
    }
    if (const auto problem = parser.end()) return fail(problem->line, problem->message);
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
std::optional<std::string> read_request(const std::string& path, std::string& text) {
    const FileDescriptor fd = open_input(path);
    if (fd.get() < 0) return std::string(std::strerror(errno));
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t got = read(fd.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::string(std::strerror(errno));
        if (got == 0) return std::nullopt;
        if (text.size() + static_cast<std::size_t>(got) > kMaxRequestBytes)
            return "larger than " + std::to_string(kMaxRequestBytes) + " bytes";
        text.append(chunk, static_cast<std::size_t>(got));
    }
}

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
    std::string text;
    if (const auto problem = read_request(request, text)) {
        print_error(program, request + ": " + *problem);
        return kStatusTrouble;
    }
    const ParsedText parsed = parse_text(FileMode::kRequest, text);
    if (parsed.error) {
        print_error(program, request + ":" + std::to_string(parsed.error->line) + ": " +
                                 parsed.error->message);
        return kStatusTrouble;
    }
    if (parsed.entries.empty()) {
        print_error(program, request + ": no entries to answer");
        return kStatusTrouble;
    }

    // Every line as it came, each answer after the line that completes its entry.
    const std::vector<std::string_view> lines = split_lines(text);
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    std::optional<MonteCarlo> chain;
    std::size_t next_entry = 0;
    for (std::size_t number = 1; number <= lines.size(); ++number) {
        out += lines[number - 1];
        out += '\n';
        const std::string_view ending = lines[number - 1].ends_with('\r') ? "\r\n" : "\n";
        while (next_entry < parsed.entries.size() &&
               parsed.entries[next_entry].last_line == number) {
            const Entry& entry = parsed.entries[next_entry++];
            if (entry.kind != EntryKind::kSeed) {
                out += "MD = " + answer_of(entry, hashbitlen, chain);
                out += ending;
                continue;
            }
            chain.emplace(std::span<const std::uint8_t, kMonteCarloBytes>(entry.message.data(),
                                                                          kMonteCarloBytes));
            // A Seed alone asks for the whole chain.
            const bool checkpoints_follow =
                next_entry < parsed.entries.size() &&
                parsed.entries[next_entry].kind == EntryKind::kCheckpoint;
            if (checkpoints_follow) continue;
            for (int j = 0; j < kMonteCarloCheckpoints; ++j) {
                out += std::string(ending) + "j = " + std::to_string(j) + std::string(ending);
                out += "MD = " + chain->next_checkpoint(hashbitlen).hex(HexCase::upper);
                out += ending;
            }
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return finish(program, kStatusOk);
}

}  // namespace tarvelix::kat
