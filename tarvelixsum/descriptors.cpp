// SPDX-License-Identifier: MIT
// The descriptors the hashing threads hold open: how many the limit leaves them, and opening a
// file when the table is full of the program's own.
#include "descriptors.h"

#include <algorithm>
#include <cerrno>

#include "system.h"
#include "test_hooks.h"

namespace tarvelixsum {

namespace {

// What the calling thread opens besides the lanes' files: a checksum list, and a file it hashes
// on its own chain while workers fill their lanes.
constexpr std::size_t kCallersOwn = 2;

}  // namespace

Descriptors::Descriptors() {
    // Descriptors at or above the limit, left by a parent with a higher one, take no room.
    const std::size_t limit = tarvelix::system::descriptor_limit();
    const std::size_t taken = tarvelix::system::descriptors_open(limit) + kCallersOwn;
    room_left_ = limit > taken;
    room_ = room_left_ ? limit - taken : 1;
}

Descriptors::Opened Descriptors::open(const std::string& name, std::size_t mine,
                                      bool without_waiting) {
    for (;;) {
        const std::uint64_t closes = closes_.load();
        // Counted before the open: from its start until the count, an open that succeeds holds
        // a descriptor another thread's refusal must see as the program's own.
        ++held_;
        const int fd = tarvelix::system::open_for_reading(name, without_waiting);
        if (fd >= 0) {
            test_hooks::opened();
            return {fd, 0, false};
        }
        const int error = errno;
        unhold();
        if (error == EINTR) continue;
        if (error != EMFILE && error != ENFILE) return {-1, error, false};
        test_hooks::refused();
        // A caller with files of its own goes on with them, which closes one in time.
        if (mine > 0) return {-1, error, true};
        std::unique_lock lock(mutex_);
        ++waiting_;
        // A close since the attempt has made room; otherwise one by another thread will, while
        // any is held or being opened.
        closed_.wait(lock, [&] { return closes_.load() != closes || held_.load() == 0; });
        --waiting_;
        if (closes_.load() == closes) return {-1, error, false};  // none of ours held
    }
}

void Descriptors::close(int fd) {
    tarvelix::system::close_file(fd);
    // Counted as a close before it stops counting as held, so that a waiter that sees none
    // held sees the close too, and tries again.
    ++closes_;
    unhold();
}

void Descriptors::unhold() {
    --held_;
    // The waiter counts itself before it reads closes_ and held_: one of the two sees the
    // other's change.
    if (waiting_.load() > 0) {
        const std::lock_guard lock(mutex_);
        closed_.notify_all();
    }
}

}  // namespace tarvelixsum
