// SPDX-License-Identifier: MIT
// The one-line progress display on a terminal's standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelixsum {

class Progress {
  public:
    using Clock = std::chrono::steady_clock;

    // Small inputs are done before anyone would read a display, so it waits this long to appear.
    static constexpr Clock::duration kFirstDraw = std::chrono::seconds(1);

    // Where the display goes and what time it is: standard error and the steady clock for the
    // program, a recording and a clock of their own for tests.
    class Screen {
      public:
        virtual ~Screen() = default;
        virtual Clock::time_point now() = 0;
        // The columns a line may fill.
        virtual std::size_t columns() = 0;
        virtual void write(std::string_view text) = 0;
    };

    // Shows nothing unless enabled and standard error is a terminal; first_draw is how long
    // the display waits before it first appears.
    Progress(bool enabled, bool utf8, Clock::duration first_draw = kFirstDraw);
    // Always shown, on screen, which must outlive the display.
    Progress(Screen& screen, bool utf8, Clock::duration first_draw = kFirstDraw);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress();

    bool enabled() const { return enabled_; }

    // How many files the run hashes in all, when that is known before it starts.
    void expect_files(std::uint64_t count);

    // One file from its opening to its end; size is unknown for a pipe or a terminal.
    class File {
      public:
        File(Progress& progress, const std::string& name, std::optional<std::uint64_t> size);
        ~File();
        File(const File&) = delete;
        File& operator=(const File&) = delete;
        // Counts bytes hashed, and redraws now and then.
        void add(std::uint64_t bytes) {
            if (progress_.enabled_) progress_.add(id_, bytes);
        }

      private:
        Progress& progress_;
        std::uint64_t id_ = 0;
    };

    // Runs write with the display taken off the screen, so that what write puts on the same
    // terminal does not land in the middle of it; the next add draws it again.
    template <class Write>
    void aside(Write&& write) {
        if (!enabled_) return static_cast<void>(write());
        const std::lock_guard lock(mutex_);
        erase_locked();
        write();
    }

  private:
    struct InFlight {
        std::uint64_t id;
        std::string name;
        std::optional<std::uint64_t> size;
        std::uint64_t done = 0;
        Clock::time_point start;
    };

    std::uint64_t begin(const std::string& name, std::optional<std::uint64_t> size);
    void add(std::uint64_t id, std::uint64_t bytes);
    void end(std::uint64_t id);
    std::string render(Clock::time_point now, std::size_t columns) const;
    std::string files_part() const;
    std::vector<std::string> stats(Clock::time_point now) const;
    double rate(Clock::time_point now) const;
    void erase_locked();

    Screen& screen_;
    bool enabled_;
    bool utf8_;
    std::mutex mutex_;
    std::optional<std::uint64_t> files_total_;
    std::uint64_t files_done_ = 0;
    std::uint64_t bytes_ = 0;  // over the whole run
    std::uint64_t next_id_ = 1;
    std::vector<InFlight> in_flight_;
    bool shown_ = false;
    Clock::time_point start_;
    Clock::time_point next_draw_;
};

}  // namespace tarvelixsum
