// SPDX-License-Identifier: MIT
// Many files hashed side by side on one thread, in the SIMD lanes of the hash core.
#include "lane_hasher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>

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
    if (t_recover == nullptr) {
        // Not a mapped file's fault: the default action, as without this handler.
        signal(SIGBUS, SIG_DFL);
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

}  // namespace

LaneHasher::LaneHasher(Progress& progress)
    : progress_(progress), area_(std::make_unique_for_overwrite<std::uint8_t[]>(kAreaBytes)) {
    catch_bus_errors();
    free_.reserve(kLanes);
    finished_.reserve(kLanes);
    for (std::size_t i = kLanes; i-- > 0;)
        free_.push_back(i);
}

LaneHasher::~LaneHasher() {
    for (const Lane& lane : lane_)
        if (lane.fd >= 0) close(lane.fd);
}

bool LaneHasher::add(const Job& job, bool map) {
    const int fd = open(job.name->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *job.error = errno;
        return true;
    }
    const auto size = regular_size(fd);
    const std::size_t i = free_.back();
    free_.pop_back();
    Lane& lane = lane_[i];
    lane.job = job;
    lane.fd = fd;
    lane.size = size;
    lane.read = 0;
    lane.mapped = map && size && *size >= kMapBytes && map_window(lane);
    if (!lane.mapped && size && *size >= kAdviseBytes)
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    tarvelix::Init(&lane.state, job.bits);
    if (progress_.enabled()) lane.shown.emplace(progress_, *job.name, size);
    return false;
}

bool LaneHasher::map_window(Lane& lane) {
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

void* LaneHasher::release(std::size_t i) {
    Lane& lane = lane_[i];
    close(lane.fd);
    lane.fd = -1;
    unmap_window(lane);
    lane.shown.reset();
    free_.push_back(i);
    return lane.job.tag;
}

void LaneHasher::round_impl() {
    Round round;
    const std::size_t busy = kLanes - free_.size();
    if (busy == 0) return;
    // The area shared out equally: every lane in use gets a piece of one size, in whole blocks.
    const std::size_t piece = kAreaBytes / busy / kPieceBytes * kPieceBytes;
    std::size_t slot = 0;
    for (std::size_t i = 0; i < kLanes; ++i) {
        if (lane_[i].fd < 0) continue;
        if (lane_[i].window != nullptr) {
            next_mapped_piece(i, piece, round);
        } else if (!read_piece(i, piece, area_.get() + slot++ * piece, round)) {
            finished_.push_back(release(i));
        }
    }
    if (round.any_mapped) {
        update_mapped(round);
    } else if (round.count > 0) {
        tarvelix::update_many({round.feeds, round.count});
    }
    finish_ended(round);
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
    // A window done with gives way to the next; past the mapped part, or where a window is
    // refused (address space, most likely), the file is read on by offset.
    for (std::size_t k = 0; k < round.count; ++k) {
        Lane& lane = lane_[round.lane[k]];
        if (lane.window == nullptr || lane.read < lane.window_start + lane.window_bytes) continue;
        unmap_window(lane);
        if (lane.read < *lane.size) map_window(lane);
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
        *job.digest = Digest(std::span(digests[k]).first(static_cast<std::size_t>(job.bits / 8)));
        *job.error = 0;
        finished_.push_back(release(ended[k]));
    }
}

}  // namespace tarvelixsum
