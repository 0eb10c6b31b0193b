// SPDX-License-Identifier: MIT
// The descriptors the hashing threads hold open: how many the limit leaves them, and opening a
// file when the table is full of the program's own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace tarvelixsum {

// Every file the program hashes is opened and closed through one of these, shared by its
// threads, so that the program's own parallelism never costs a file: a full table (EMFILE, or the
// system's, ENFILE) is waited out while another thread holds descriptors it will close, and is a
// file's error only when none of the program's are held.
class Descriptors {
  public:
    // Measures the room under the process's limit (RLIMIT_NOFILE; the C runtime's table on
    // Windows), left by the descriptors
    // open now and the few the calling thread opens of its own (a checksum list, a file hashed
    // on its chain).
    Descriptors();
    Descriptors(const Descriptors&) = delete;
    Descriptors& operator=(const Descriptors&) = delete;

    // How many files the threads together may keep open in their lanes: at least one.
    std::size_t room() const { return room_; }
    // Whether the limit left that room (rather than the one file a full table is still given):
    // then the count keeps every descriptor table within the limit, however the threads share
    // tables, and a thread may take one of its own.
    bool room_left() const { return room_left_; }

    struct Opened {
        int fd = -1;
        int error = 0;          // errno when fd is negative
        bool own_full = false;  // the table is full of the caller's own: close one, try again
    };
    // Opens name for reading, without waiting if asked (system::open_for_reading). mine is how many
    // descriptors of this object the caller holds itself: a caller with some is not made to wait,
    // but told (own_full); one with none waits for another thread's close.
    Opened open(const std::string& name, std::size_t mine, bool without_waiting = false);
    void close(int fd);

  private:
    // One fewer held or being opened; wakes the waiters, which may wait for none.
    void unhold();

    std::size_t room_;
    bool room_left_;
    std::atomic<std::size_t> held_{0};  // open, or being opened
    std::atomic<std::uint64_t> closes_{0};
    std::atomic<unsigned> waiting_{0};
    std::mutex mutex_;
    std::condition_variable closed_;
};

}  // namespace tarvelixsum
