// The one-line progress display on a terminal's standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace tarvelixsum {

class Progress {
  public:
    // Shows nothing unless enabled and standard error is a terminal.
    Progress(bool enabled, std::string program);

    // Counts bytes hashed, from any thread, and redraws now and then.
    void add(std::uint64_t bytes);

    // Runs write with the display taken off the screen, so that what write puts on the same
    // terminal does not land in the middle of it; the next add draws it again.
    template <class Write>
    void aside(Write&& write) {
        if (!enabled_) return static_cast<void>(write());
        const std::lock_guard lock(mutex_);
        erase_locked();
        write();
    }

    ~Progress();

  private:
    using Clock = std::chrono::steady_clock;
    void erase_locked();

    bool enabled_;
    std::string program_;
    std::mutex mutex_;
    std::uint64_t bytes_ = 0;
    bool shown_ = false;
    Clock::time_point start_;
    Clock::time_point next_draw_;
};

}  // namespace tarvelixsum
