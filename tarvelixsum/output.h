// SPDX-License-Identifier: MIT
// Standard output in whole lines, messages on standard error, and the write-error report.
#pragma once

#include <string>
#include <string_view>

#include "progress.h"

namespace tarvelixsum {

class Output {
  public:
    Output(std::string program, bool utf8, Progress& progress);
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    const std::string& program() const { return program_; }
    bool utf8() const { return utf8_; }

    // Buffers text, which is one or more whole lines; a buffer is only ever flushed at a line
    // boundary, so lines reach the reader whole, even when a signal ends the program meanwhile.
    void line(std::string_view text);

    // "program: text" on standard error. What standard output holds so far goes out first, so
    // that the two streams read in order when they end up in the same place.
    void error(std::string_view text);

    // An option error: the message, then the pointer to --help. Returns the exit status 1.
    int usage_error(std::string_view text);
    // The pointer to --help alone, after getopt_long's own message. Returns 1.
    int usage_hint();

    // Flushes; a failed write anywhere in the run turns status into 1, with a message.
    int finish(int status);

  private:
    void flush();

    std::string program_;
    bool utf8_;
    Progress& progress_;
    std::string buffer_;
    bool line_buffered_;
    bool pipe_;
    int write_errno_ = 0;
};

}  // namespace tarvelixsum
