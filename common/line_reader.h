// SPDX-License-Identifier: MIT
// Lines of a file descriptor, read in large chunks: the one line splitter of the tools' inputs.
#pragma once

#include <cstddef>
#include <limits>
#include <string>

namespace tarvelix::common {

// Splits what fd gives into lines without their '\n' (a '\r' before it is kept: the caller's
// to judge); the last line may lack its '\n'. A line longer than max_line_bytes is reported as
// such instead of being gathered, so that a file without line breaks cannot take all memory.
// With a copy descriptor, every byte read is written there too, as it is read.
class LineReader {
  public:
    enum class Result { kLine, kEnd, kTooLong, kError };

    explicit LineReader(int fd,
                        std::size_t max_line_bytes = std::numeric_limits<std::size_t>::max(),
                        int copy = -1)
        : fd_(fd), copy_(copy), max_line_bytes_(max_line_bytes) {}

    // kLine with the next line; kEnd after the last; kTooLong at a line past the limit; kError
    // once a read (or the copy's write) failed, with error() its errno. Lines complete before a
    // failure are all delivered first; an unfinished one at a failure is not.
    Result next(std::string& line);

    int error() const { return error_; }

  private:
    void fill();

    int fd_;
    int copy_;
    std::size_t max_line_bytes_;
    std::string pending_;
    std::size_t start_ = 0;    // where the next line begins in pending_
    std::size_t scanned_ = 0;  // pending_ holds no '\n' from start_ up to here
    bool eof_ = false;
    int error_ = 0;
};

}  // namespace tarvelix::common
