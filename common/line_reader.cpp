// SPDX-License-Identifier: MIT
// Lines of a file descriptor.
#include "line_reader.h"

#include <cerrno>

#include "write_all.h"

namespace tarvelix::common {

LineReader::Result LineReader::next(std::string& line) {
    for (;;) {
        // Only what arrived since the last look is searched, so a long line read in many
        // chunks costs its length once, not once a chunk.
        const std::size_t end = pending_.find('\n', scanned_);
        if (end != std::string::npos) {
            if (end - start_ > max_line_bytes_) return Result::kTooLong;
            line.assign(pending_, start_, end - start_);
            start_ = scanned_ = end + 1;
            return Result::kLine;
        }
        scanned_ = pending_.size();
        if (scanned_ - start_ > max_line_bytes_) return Result::kTooLong;
        if (eof_ || error_ != 0) break;
        // Lines already handed out go only before a read, not one by one: erasing each from
        // the front would move the rest of the chunk once a line.
        pending_.erase(0, start_);
        scanned_ -= start_;
        start_ = 0;
        fill();
    }
    if (error_ != 0) return Result::kError;
    if (start_ == pending_.size()) return Result::kEnd;
    line.assign(pending_, start_);
    start_ = scanned_ = pending_.size();
    return Result::kLine;
}

void LineReader::fill() {
    char chunk[64 * 1024];
    const long long got = read_some(fd_, chunk, sizeof chunk);
    if (got < 0) {
        error_ = errno;
        return;
    }
    if (got == 0) {
        eof_ = true;
        return;
    }
    const std::string_view piece(chunk, static_cast<std::size_t>(got));
    if (copy_ >= 0) {
        if (const int error = write_all(copy_, piece)) {
            error_ = error;
            return;
        }
    }
    pending_.append(piece);
}

}  // namespace tarvelix::common
