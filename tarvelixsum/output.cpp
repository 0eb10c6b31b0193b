// SPDX-License-Identifier: MIT
// Standard output in whole lines, messages on standard error, and the write-error report.
#include "output.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "system.h"
#include "termination.h"
#include "write_all.h"

namespace tarvelixsum {

using tarvelix::common::write_all;

namespace {

constexpr std::size_t kFlushBytes = 64 * 1024;
const std::size_t kPipeAtomicBytes = tarvelix::system::pipe_atomic_bytes();

}  // namespace

Output::Output(std::string program, bool utf8, Progress& progress)
    : program_(std::move(program)),
      utf8_(utf8),
      progress_(progress),
      line_buffered_(tarvelix::system::is_terminal(1)),
      pipe_(tarvelix::system::is_pipe(1)) {}

void Output::line(std::string_view text) {
    if (write_errno_ != 0) return;
    // A write of PIPE_BUF bytes or fewer reaches a pipe's reader all at once or not at all, a
    // signal that ends the program in the middle of it included: on a pipe the lines go out in
    // writes no larger, but for a line longer than that on its own.
    if (pipe_ && buffer_.size() + text.size() > kPipeAtomicBytes) flush();
    buffer_ += text;
    if (line_buffered_ || buffer_.size() >= (pipe_ ? kPipeAtomicBytes : kFlushBytes)) flush();
}

void Output::flush() {
    if (buffer_.empty()) return;
    // After one failure the rest is dropped: the run reports it once, at the end.
    if (write_errno_ == 0) {
        progress_.aside([&] {
            // A longer write, or one to a file or a socket, is cut where a signal ends the
            // program in it: the signals wait for it to end. A terminal has a person for its
            // reader, whose interrupt acts at once, as ever, even while output is paused.
            if ((pipe_ && buffer_.size() <= kPipeAtomicBytes) || line_buffered_) {
                write_errno_ = write_all(1, buffer_);
            } else {
                const TerminationDeferred deferred;
                write_errno_ = write_all(1, buffer_);
            }
        });
    }
    buffer_.clear();
}

void Output::error(std::string_view text) {
    flush();
    progress_.aside([&] {
        try {
            std::string message = program_ + ": ";
            message += text;
            message += '\n';
            write_all(2, message);
        } catch (const std::bad_alloc&) {
            // The message that memory ran out must get out without any.
            write_all(2, program_);
            write_all(2, ": ");
            write_all(2, text);
            write_all(2, "\n");
        }
    });
}

int Output::usage_error(std::string_view text) {
    error(text);
    return usage_hint();
}

int Output::usage_hint() {
    flush();
    const std::string hint = "Try '" + program_ + " --help' for more information.\n";
    progress_.aside([&] { write_all(2, hint); });
    return 1;
}

int Output::finish(int status) {
    flush();
    if (write_errno_ == 0) return status;
    // coreutils names the reason only when standard output was not open at all; the same
    // words here keep scripts that match on them working.
    std::string message = "write error";
    if (write_errno_ == EBADF) message += std::string(": ") + std::strerror(write_errno_);
    error(message);
    return 1;
}

}  // namespace tarvelixsum
