// The one-line progress display on a terminal's standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarvelixsum {

class Progress {
  public:
    // Shows nothing unless enabled and standard error is a terminal.
    Progress(bool enabled, bool utf8);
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
    using Clock = std::chrono::steady_clock;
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
    std::string render(Clock::time_point now) const;
    void erase_locked();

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
