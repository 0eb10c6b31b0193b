// SPDX-License-Identifier: MIT
// Holding back the signals that would end the program, for a write that must not be cut.
#pragma once

#include "system.h"

namespace tarvelixsum {

// While one lives, the calling thread holds back the signals another process sends to end this
// one (a hang-up, an interrupt, a termination, a timer's); they act once it is gone. A thread
// started meanwhile holds them back for good: the workers leave them to the thread that writes
// the output, which takes them between its writes.
class TerminationDeferred {
  public:
    TerminationDeferred() = default;
    TerminationDeferred(const TerminationDeferred&) = delete;
    TerminationDeferred& operator=(const TerminationDeferred&) = delete;

  private:
    tarvelix::system::TerminationHeld held_;
};

}  // namespace tarvelixsum
