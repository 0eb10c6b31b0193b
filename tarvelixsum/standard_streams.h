// SPDX-License-Identifier: MIT
// Descriptors 0, 1 and 2 as the run found them, and the closing of standard input at exit.
#pragma once

namespace tarvelixsum {

class StandardStreams {
  public:
    // Each of the three that is closed gets a stand-in that fails every transfer with EBADF,
    // as the closed descriptor would: reads on standard input, writes on the other two. Left
    // free, the number would go to the next file opened, and output or the data of "-" would
    // then depend on which worker opened what first.
    StandardStreams();

    // coreutils closes standard input at exit when it read from it, and reports a failure;
    // returns 0 or the errno of that close.
    int close_input();

  private:
    bool input_closed_ = false;
};

}  // namespace tarvelixsum
