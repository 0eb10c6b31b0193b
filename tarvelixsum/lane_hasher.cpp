// SPDX-License-Identifier: MIT
// Many files hashed side by side on one thread, in the SIMD lanes of the hash core.
#include "lane_hasher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <ctime>

#include "test_hooks.h"

namespace tarvelixsum {

namespace {

// Readahead pays for a file read from disc, and costs a call: only the large ones get it.
constexpr std::uint64_t kAdviseBytes = std::uint64_t{1} << 20;

// Below this a mapping (map, fault, unmap) costs more than the copy it saves.
constexpr std::uint64_t kMapBytes = std::uint64_t{128} << 10;
// A mapped file is mapped this much at a time, which bounds what its pages add to the process's
// resident size (for 32 lanes, 64 MiB at most), and fits a size_t on every target. A multiple
// of every page size, so that each window starts on a page.
constexpr std::size_t kWindowBytes = std::size_t{2} << 20;

// Where a thread in a guarded call goes back to when a mapped page faults, and the address.
thread_local sigjmp_buf* t_recover = nullptr;
thread_local void* t_fault = nullptr;

void on_bus_error(int, siginfo_t* info, void*) {
    // A code of zero or below says a process sent the signal (kill, sigqueue, tgkill), which no
    // other process can forge into a fault's: that, like a fault outside a guarded call, is not
    // a mapped file's, and ends the process as the default action would, without this handler.
    // A fault returns to the access, which faults again; a sent signal is sent again.
    if (t_recover == nullptr || info->si_code <= 0) {
        signal(SIGBUS, SIG_DFL);
        if (info->si_code <= 0) raise(SIGBUS);
        return;
    }
    t_fault = info->si_addr;
    siglongjmp(*t_recover, 1);
}

void catch_bus_errors() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        // SA_NODEFER: the jump out leaves the signal unblocked, so sigsetjmp need not save the
        // mask (a system call every round).
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        return sigaction(SIGBUS, &action, nullptr) == 0;
    }();
    static_cast<void>(installed);
}

// update_many, or false when a mapped page faulted (its address in t_fault). The core keeps no
// locks and allocates nothing, so leaving it half-way only leaves the records half-advanced.
bool guarded_update(const tarvelix::Feed* feeds, std::size_t count) {
    sigjmp_buf recover;
    if (sigsetjmp(recover, 0) != 0) {
        t_recover = nullptr;
        return false;
    }
    t_recover = &recover;
    tarvelix::update_many({feeds, count});
    t_recover = nullptr;
    return true;
}

// One read, retried when a signal interrupts it; by offset unless at is negative.
ssize_t read_at(int fd, std::uint8_t* buffer, std::size_t bytes, off_t at) {
    ssize_t got;
    do {
        got = at < 0 ? read(fd, buffer, bytes) : pread(fd, buffer, bytes, at);
    } while (got < 0 && errno == EINTR);
    return got;
}

// A change made within this long of a stat may carry the change time that stat saw: a file's
// times come from a clock that moves on at each timer tick, cut to the file system's own unit
// (up to 2 s), and only Linux from 6.13 gives a change after a stat a time of its own.
constexpr std::int64_t kSameTimeNanoseconds = 2'000'000'000;

std::int64_t nanoseconds(const timespec& t) {
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// Whether the file's last change is so recent that another could leave its change time as it is.
bool changed_lately(const struct stat& st) {
    timespec now{};
    return clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0 ||
           nanoseconds(st.st_ctim) > nanoseconds(now) - kSameTimeNanoseconds;
}

// What a file's status says of its bytes: any write or cut since gives another change time,
// unless the last change before the first stat was as recent as changed_lately says.
bool same_stamp(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

LaneHasher::LaneHasher(Progress& progress, Descriptors& descriptors, std::size_t lanes)
    : progress_(progress),
      descriptors_(descriptors),
      capacity_(std::clamp<std::size_t>(lanes, 1, kLanes)),
      area_(std::make_unique_for_overwrite<std::uint8_t[]>(kAreaBytes)) {
    catch_bus_errors();
    free_.reserve(kLanes);
    finished_.reserve(kLanes);
    for (std::size_t i = kLanes; i-- > 0;)
        free_.push_back(i);
}

LaneHasher::~LaneHasher() {
    for (const Lane& lane : lane_)
        if (lane.fd >= 0) descriptors_.close(lane.fd);
}

LaneHasher::Added LaneHasher::add(const Job& job, bool alone) {
    if (!alone) {
        struct stat st;
        if (stat(job.name->c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return Added::kNotRegular;
    }
    auto opened = descriptors_.open(job.name->c_str(), busy_lanes(), alone ? O_NONBLOCK : 0);
    // A lease another process holds refuses an open that would wait for it; only regular files
    // have leases, and their open may wait.
    if (alone && opened.fd < 0 && opened.error == EWOULDBLOCK)
        opened = descriptors_.open(job.name->c_str(), busy_lanes());
    if (opened.own_full) return Added::kLater;
    const int fd = opened.fd;
    if (fd < 0) {
        *job.error = opened.error;
        return Added::kDone;
    }
    const auto size = regular_size(fd);
    if (alone && !size) {
        read_at_once(job, fd);
        return Added::kDone;
    }
    const bool map = alone;
    const std::size_t i = free_.back();
    free_.pop_back();
    Lane& lane = lane_[i];
    lane.job = job;
    lane.fd = fd;
    lane.size = size;
    lane.read = 0;
    tarvelix::Init(&lane.state, job.bits);
    lane.mapped = map && size && *size >= kMapBytes && map_window(lane);
    if (!lane.mapped && size && *size >= kAdviseBytes)
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (progress_.enabled()) lane.shown.emplace(progress_, *job.name, size);
    if (lane.mapped) test_hooks::hold_mapped(*job.name);
    return Added::kInLane;
}

bool LaneHasher::map_window(Lane& lane) {
    if (fstat(lane.fd, &lane.stamp) != 0) return false;
    lane.stamp_recent = changed_lately(lane.stamp);
    lane.window_state = lane.state;
    lane.window_start = lane.read;
    lane.window_bytes = static_cast<std::size_t>(
        std::min<std::uint64_t>(kWindowBytes, *lane.size - lane.window_start));
    void* map = mmap(nullptr, lane.window_bytes, PROT_READ, MAP_PRIVATE, lane.fd,
                     static_cast<off_t>(lane.window_start));
    lane.window = map == MAP_FAILED ? nullptr : static_cast<const std::uint8_t*>(map);
    return lane.window != nullptr;
}

void LaneHasher::unmap_window(Lane& lane) {
    if (lane.window != nullptr) munmap(const_cast<std::uint8_t*>(lane.window), lane.window_bytes);
    lane.window = nullptr;
}

void LaneHasher::read_at_once(const Job& job, int fd) {
    // Opened without waiting, a pipe may have no writer yet, where a read would return the end
    // of file at once. Until a writer has come, poll waits: a pipe's reader hears of a hang-up
    // only from a writer it has seen (Linux).
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
        pollfd wait_for{fd, POLLIN, 0};
        while (poll(&wait_for, 1, -1) < 0 && errno == EINTR) {
        }
    }
    const int flags = fcntl(fd, F_GETFL);
    *job.error = flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0
                     ? errno
                     : digest_fd(fd, *job.name, job.bits, std::nullopt, chain_buffer(), progress_,
                                 *job.digest);
    descriptors_.close(fd);
}

void* LaneHasher::release(std::size_t i) {
    Lane& lane = lane_[i];
    descriptors_.close(lane.fd);
    lane.fd = -1;
    unmap_window(lane);
    lane.shown.reset();
    free_.push_back(i);
    return lane.job.tag;
}

void LaneHasher::round_impl() {
    Round round;
    if (idle()) return;
    std::size_t piece[kLanes];
    share_area(piece);
    std::uint8_t* next = area_.get();
    for (std::size_t i = 0; i < kLanes; ++i) {
        if (lane_[i].fd < 0) continue;
        if (lane_[i].window != nullptr) {
            next_mapped_piece(i, piece[i], round);
            continue;
        }
        if (!read_piece(i, piece[i], next, round)) finished_.push_back(release(i));
        next += piece[i];
    }
    if (round.any_mapped) {
        update_mapped(round);
    } else if (round.count > 0) {
        tarvelix::update_many({round.feeds, round.count});
    }
    finish_ended(round);
}

void LaneHasher::share_area(std::size_t (&piece)[kLanes]) const {
    const std::size_t equal = kAreaBytes / busy_lanes() / kPieceBytes * kPieceBytes;
    std::size_t near_bytes = 0;
    std::size_t far_reads = 0;
    for (std::size_t i = 0; i < kLanes; ++i) {
        const Lane& lane = lane_[i];
        if (lane.fd < 0) continue;
        piece[i] = equal;
        if (lane.window != nullptr) continue;
        if (!lane.mapped && lane.size && *lane.size >= lane.read) {
            // A byte more than what is left, so that the read comes back short and ends it.
            const std::uint64_t left = *lane.size - lane.read + 1;
            const std::uint64_t pages = (left + kPageBytes - 1) / kPageBytes * kPageBytes;
            if (pages < equal) {
                piece[i] = static_cast<std::size_t>(pages);
                near_bytes += piece[i];
                continue;
            }
        }
        ++far_reads;
    }
    if (far_reads == 0) return;
    // At least the equal share: the near files took less than theirs.
    const std::size_t far = (kAreaBytes - near_bytes) / far_reads / kPageBytes * kPageBytes;
    for (std::size_t i = 0; i < kLanes; ++i)
        if (lane_[i].fd >= 0 && lane_[i].window == nullptr && piece[i] == equal) piece[i] = far;
}

void LaneHasher::next_mapped_piece(std::size_t i, std::size_t piece, Round& round) {
    Lane& lane = lane_[i];
    const std::uint64_t offset = lane.read - lane.window_start;
    const std::size_t bytes =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece, lane.window_bytes - offset));
    lane.read += bytes;
    if (lane.shown) lane.shown->add(bytes);
    round.lane[round.count] = i;
    round.feeds[round.count++] = {&lane.state, lane.window + offset, bytes};
    // The window is unmapped only after the round has hashed it.
    round.any_mapped = true;
}

bool LaneHasher::read_piece(std::size_t i, std::size_t piece, std::uint8_t* buffer, Round& round) {
    Lane& lane = lane_[i];
    const ssize_t got =
        read_at(lane.fd, buffer, piece, lane.mapped ? static_cast<off_t>(lane.read) : -1);
    if (got < 0) {
        *lane.job.error = errno;
        return false;
    }
    const auto bytes = static_cast<std::size_t>(got);
    lane.read += bytes;
    if (lane.shown) lane.shown->add(bytes);
    // A short read that reaches a regular file's size is its end: the read that would return 0
    // is saved. Past its mapped part, and for anything else, the end is the read that returns 0,
    // so that a file that grew is hashed as far as it was written.
    round.ending[i] =
        got == 0 || (!lane.mapped && lane.size && bytes < piece && lane.read == *lane.size);
    if (bytes > 0) {
        round.lane[round.count] = i;
        round.feeds[round.count++] = {&lane.state, buffer, bytes};
    }
    return true;
}

void LaneHasher::update_mapped(Round& round) {
    // The records as they were, to start the round again without a file that shrank.
    tarvelix::HashState saved[kLanes];
    for (std::size_t k = 0; k < round.count; ++k)
        saved[k] = *round.feeds[k].state;
    while (!guarded_update(round.feeds, round.count)) {
        const auto* fault = static_cast<const std::uint8_t*>(t_fault);
        std::size_t k = 0;
        while (k < round.count) {
            const Lane& lane = lane_[round.lane[k]];
            if (lane.window != nullptr && fault >= lane.window &&
                fault < lane.window + lane.window_bytes)
                break;
            ++k;
        }
        if (k == round.count) {
            // Not in a mapped file: a fault of the program itself, which ends it as ever.
            signal(SIGBUS, SIG_DFL);
            raise(SIGBUS);
        }
        *lane_[round.lane[k]].job.error = EIO;
        round.ending[round.lane[k]] = false;
        finished_.push_back(release(round.lane[k]));
        for (std::size_t j = k + 1; j < round.count; ++j) {
            round.feeds[j - 1] = round.feeds[j];
            round.lane[j - 1] = round.lane[j];
            saved[j - 1] = saved[j];
        }
        --round.count;
        for (std::size_t j = 0; j < round.count; ++j)
            *round.feeds[j].state = saved[j];
    }
    next_windows(round);
}

void LaneHasher::next_windows(Round& round) {
    // A window done with gives way to the next; past the mapped part, or where a window is
    // refused (address space, most likely), the file is read on by offset.
    for (std::size_t k = 0; k < round.count; ++k) {
        const std::size_t i = round.lane[k];
        Lane& lane = lane_[i];
        if (lane.window == nullptr || lane.read < lane.window_start + lane.window_bytes) continue;
        test_hooks::hold_hashed(*lane.job.name);
        unmap_window(lane);
        // The file as it is now, after its window was hashed. Smaller than when the window was
        // mapped, or than what was hashed, it was cut while mapped: an error, as the pages past
        // a cut fault. Changed
        // otherwise, a cut may have come and gone (cut, then grown again past its size), and
        // the bytes of the window read from past the cut were zeros the file never held: the
        // window is hashed again, read, from the record as it was before it, and the rest of
        // the file is read on.
        struct stat st;
        int error = fstat(lane.fd, &st) != 0 ? errno : 0;
        if (error == 0 &&
            (st.st_size < lane.stamp.st_size || static_cast<std::uint64_t>(st.st_size) < lane.read))
            error = EIO;
        if (error != 0) {
            *lane.job.error = error;
            round.ending[i] = false;
            finished_.push_back(release(i));
        } else if (lane.stamp_recent || !same_stamp(st, lane.stamp)) {
            lane.state = lane.window_state;
            lane.read = lane.window_start;
        } else if (lane.read < *lane.size) {
            map_window(lane);
        }
    }
}

void LaneHasher::finish_ended(const Round& round) {
    tarvelix::Finish finishes[kLanes];
    std::uint8_t digests[kLanes][TARVELIX_MAX_DIGEST_BYTES];
    std::size_t ended[kLanes];
    std::size_t ended_count = 0;
    for (std::size_t i = 0; i < kLanes; ++i) {
        if (!round.ending[i]) continue;
        Lane& lane = lane_[i];
        finishes[ended_count] = {&lane.state, digests[ended_count]};
        ended[ended_count++] = i;
    }
    if (ended_count == 0) return;
    tarvelix::final_many({finishes, ended_count});
    for (std::size_t k = 0; k < ended_count; ++k) {
        const Job& job = lane_[ended[k]].job;
        *job.digest =
            tarvelix::Digest(std::span(digests[k]).first(static_cast<std::size_t>(job.bits / 8)));
        *job.error = 0;
        finished_.push_back(release(ended[k]));
    }
}

}  // namespace tarvelixsum
