// SPDX-License-Identifier: MIT
// The tools' line reader over files: line breaks at every place, lines across its read chunks,
// the length cap, the copy of what it read, and failures of the read and of the copy.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "line_reader.h"
#include "posix_only.h"

namespace tarvelix::common {
namespace {

using Result = LineReader::Result;
using Step = std::pair<Result, std::string>;

// Runs LineReader over real file descriptors and compares the whole run of results with an
// expected one. read_all turns a reader into a list of steps and lines_then builds the list to
// compare it with; both put an empty string beside the closing result. TextFile lends the
// descriptors, for the input and for the copy, and has to outlive the reader that uses them. Texts
// are sized around kChunk so that a line break falls just before, at or after the end of a read.
constexpr std::size_t kChunk = 64 * 1024;  // what one read asks for

// An unnamed file holding text, positioned at its start.
class TextFile {
  public:
    explicit TextFile(const std::string& text) : file_(std::tmpfile()) {
        EXPECT_NE(file_, nullptr);
        EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), file_), text.size());
        // The reader works on the descriptor, past stdio's buffer, so the bytes must be flushed to
        // the file first; the rewind then sets the offset shared by both back to 0.
        EXPECT_EQ(std::fflush(file_), 0);
        std::rewind(file_);
    }
    ~TextFile() { std::fclose(file_); }
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    int fd() const { return fileno(file_); }
    std::string text() const {
        std::string all;
        // Writes through fd() move the same file offset, so without this the reading would start
        // behind the copied bytes and find nothing.
        std::rewind(file_);
        // An int holds EOF apart from the byte 0xFF, which a char could not.
        for (int c; (c = std::fgetc(file_)) != EOF;)
            all += static_cast<char>(c);
        return all;
    }

  private:
    std::FILE* file_;
};

// Every result up to and including the first that is not a line.
std::vector<Step> read_all(LineReader& reader) {
    std::vector<Step> steps;
    for (;;) {
        std::string line;
        const Result result = reader.next(line);
        // What next leaves in line is compared for kLine only; with another result its content is
        // not part of the test.
        steps.emplace_back(result, result == Result::kLine ? line : "");
        if (result != Result::kLine) return steps;
    }
}

std::vector<Step> lines_then(std::vector<std::string> lines, Result last) {
    std::vector<Step> steps;
    for (std::string& line : lines)
        steps.emplace_back(Result::kLine, std::move(line));
    steps.emplace_back(last, "");
    return steps;
}

struct Case {
    const char* what;
    std::string text;
    // The '\n' is not counted: with 5, "12345\n" is still a line and "123456" is too long, with or
    // without a break after it.
    std::size_t max_line_bytes;
    std::vector<Step> expected;
};

TEST(LineReader, SplitsAsTheToolsNeed) {
    // The largest std::size_t, a cap that no line here can reach.
    constexpr std::size_t kNoCap = static_cast<std::size_t>(-1);
    const std::string long_line(kChunk + 100, 'x');  // its '\n' comes in the second read
    const std::string across(kChunk - 1, 'y');       // its '\n' is the first read's last byte
    const Case cases[] = {
        {"empty", "", kNoCap, lines_then({}, Result::kEnd)},
        {"one line", "abc\n", kNoCap, lines_then({"abc"}, Result::kEnd)},
        {"last line without a break", "abc\ndef", kNoCap, lines_then({"abc", "def"}, Result::kEnd)},
        {"empty lines", "\n\na\n\n", kNoCap, lines_then({"", "", "a", ""}, Result::kEnd)},
        {"carriage returns kept", "a\r\nb\r", kNoCap, lines_then({"a\r", "b\r"}, Result::kEnd)},
        {"a line across two reads", "a\n" + long_line + "\nz", kNoCap,
         lines_then({"a", long_line, "z"}, Result::kEnd)},
        {"a break at a read's end", across + "\n" + long_line, kNoCap,
         lines_then({across, long_line}, Result::kEnd)},
        {"lines at the cap", "12345\n1234\n12345", 5,
         lines_then({"12345", "1234", "12345"}, Result::kEnd)},
        {"a line past the cap", "ok\n123456\nnever", 5, lines_then({"ok"}, Result::kTooLong)},
        {"a last line past the cap", "ok\n123456", 5, lines_then({"ok"}, Result::kTooLong)},
        {"a line past the cap across reads", "ok\n" + long_line + "\n", kChunk,
         lines_then({"ok"}, Result::kTooLong)},
        {"a long line under a larger cap", long_line + "\n", kChunk + 100,
         lines_then({long_line}, Result::kEnd)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TextFile file(c.text);
        LineReader reader(file.fd(), c.max_line_bytes);
        EXPECT_EQ(read_all(reader), c.expected);
        // A line past the cap ends the reading with kTooLong but leaves no errno: error() stays 0
        // in those cases too.
        EXPECT_EQ(reader.error(), 0);
    }
}

TEST(LineReader, CopiesEveryByteItReads) {
    // 6 + 196608 + 1 + 4 = 196619 bytes, 11 more than three full chunks, so the copy has to be put
    // together from at least four reads.
    const std::string text = "first\n" + std::string(3 * kChunk, 'c') + "\nlast";
    const TextFile input(text);
    const TextFile copy("");
    LineReader reader(input.fd(), static_cast<std::size_t>(-1), copy.fd());
    // Three lines, the last without a break, and then kEnd.
    EXPECT_EQ(read_all(reader).size(), 4u);
    EXPECT_EQ(copy.text(), text);
}

TEST(LineReader, ReportsAFailedReadWithItsErrno) {
    TARVELIX_POSIX_ONLY("a folder cannot be opened as a descriptor");
#if !defined(_WIN32)
    const int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    LineReader reader(directory);
    EXPECT_EQ(read_all(reader), lines_then({}, Result::kError));
    EXPECT_EQ(reader.error(), EISDIR);
    close(directory);
#endif
}

TEST(LineReader, ReportsAFailedCopyWithItsErrno) {
    TARVELIX_POSIX_ONLY("no /dev/null to open read-only");
#if !defined(_WIN32)
    const TextFile input("a\nb\n");
    const int read_only = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(read_only, 0);
    LineReader reader(input.fd(), static_cast<std::size_t>(-1), read_only);
    EXPECT_EQ(read_all(reader), lines_then({}, Result::kError));
    EXPECT_EQ(reader.error(), EBADF);
    close(read_only);
#endif
}

}  // namespace
}  // namespace tarvelix::common
