// SPDX-License-Identifier: MIT
// Many files hashed side by side on one thread, in the SIMD lanes of the hash core.
#include "lane_hasher.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>

#include "system.h"
#include "test_hooks.h"

namespace tarvelixsum {

namespace sys = tarvelix::system;

namespace {

// Readahead pays for a file read from disc, and costs a call: only the large ones get it.
constexpr std::uint64_t kAdviseBytes = std::uint64_t{1} << 20;

// Below this a mapping (map, fault, unmap) costs more than the copy it saves.
constexpr std::uint64_t kMapBytes = std::uint64_t{64} << 10;
// A mapped file is mapped this much at a time, which bounds what its pages add to the process's
// resident size (for 32 lanes, 64 MiB at most), and fits a size_t on every target. A multiple
// of every page size, so that each window starts on a page.
constexpr std::size_t kWindowBytes = std::size_t{2} << 20;

struct Update {
    const tarvelix::Feed* feeds;
    std::size_t count;
};

// update_many, or false when a mapped page faulted (its address in fault). The core keeps no
// locks and allocates nothing, so leaving it half-way only leaves the records half-advanced.
bool guarded_update(const tarvelix::Feed* feeds, std::size_t count, const void** fault) {
    Update update{feeds, count};
    return sys::call_catching_map_faults(
        [](void* context) {
            const auto& u = *static_cast<const Update*>(context);
            tarvelix::update_many({u.feeds, u.count});
        },
        &update, fault);
}

// One read, retried when a signal interrupts it; by offset unless at is negative.
long long read_at(int fd, std::uint8_t* buffer, std::size_t bytes, long long at) {
    if (at >= 0) return sys::read_at(fd, buffer, bytes, static_cast<std::uint64_t>(at));
    long long got;
    do {
        got = sys::read_bytes(fd, buffer, bytes);
    } while (got < 0 && errno == EINTR);
    return got;
}

}  // namespace

LaneHasher::LaneHasher(Progress& progress, Descriptors& descriptors, std::size_t lanes)
    : progress_(progress),
      descriptors_(descriptors),
      capacity_(std::clamp<std::size_t>(lanes, 1, kLanes)),
      area_(std::make_unique_for_overwrite<std::uint8_t[]>(kAreaBytes)) {
    sys::catch_map_faults();
    free_.reserve(kLanes);
    finished_.reserve(kLanes);
    for (std::size_t i = kLanes; i-- > 0;)
        free_.push_back(i);
}

LaneHasher::~LaneHasher() {
    for (const Lane& lane : lane_)
        if (lane.fd >= 0) descriptors_.close(lane.fd);
}

LaneHasher::Added LaneHasher::add(const Job& job, bool alone, BigFile big) {
    if (!alone) {
        std::uint64_t size = 0;
        const sys::FileKind kind = sys::kind_of(*job.name, &size);
        if (kind != sys::FileKind::kMissing && kind != sys::FileKind::kRegular)
            return Added::kNotRegular;
        if (big == BigFile::kPassOn && kind == sys::FileKind::kRegular && size >= kBigBytes)
            return Added::kBig;
    }
    auto opened = descriptors_.open(*job.name, busy_lanes(), alone);
    // A lease another process holds refuses an open that would wait for it; only regular files
    // have leases, and their open may wait.
    if (alone && opened.fd < 0 && opened.error == EWOULDBLOCK)
        opened = descriptors_.open(*job.name, busy_lanes());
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
    lane.own_chain = false;
    if (size && *size >= kBigBytes) {
        ++big_files_;
        lane.own_chain = big == BigFile::kOwnChain;
    }
    tarvelix::Init(&lane.state, job.bits);
    lane.mapped = map && size && *size >= kMapBytes && map_window(lane);
    if (!lane.mapped && size && *size >= kAdviseBytes) sys::expect_sequential_reading(fd);
    if (progress_.enabled()) lane.shown.emplace(progress_, *job.name, size);
    if (lane.mapped) test_hooks::hold_mapped(*job.name);
    return Added::kInLane;
}

bool LaneHasher::map_window(Lane& lane) {
    if (!sys::stamp_of(lane.fd, lane.stamp)) return false;
    lane.stamp_recent = sys::changed_lately(lane.stamp);
    lane.window_state = lane.state;
    lane.window_start = lane.read;
    lane.window_bytes = static_cast<std::size_t>(
        std::min<std::uint64_t>(kWindowBytes, *lane.size - lane.window_start));
    lane.window = sys::map_for_reading(lane.fd, lane.window_start, lane.window_bytes);
    return lane.window != nullptr;
}

void LaneHasher::unmap_window(Lane& lane) {
    if (lane.window != nullptr) sys::unmap(lane.window, lane.window_bytes);
    lane.window = nullptr;
}

void LaneHasher::read_at_once(const Job& job, int fd) {
    *job.error = sys::read_as_usual(fd) != 0 ? errno
                                             : digest_fd(fd, *job.name, job.bits, std::nullopt,
                                                         chain_buffer(), progress_, *job.digest);
    descriptors_.close(fd);
}

void* LaneHasher::release(std::size_t i) {
    Lane& lane = lane_[i];
    if (lane.size && *lane.size >= kBigBytes) --big_files_;
    descriptors_.close(lane.fd);
    lane.fd = -1;
    unmap_window(lane);
    lane.shown.reset();
    free_.push_back(i);
    return lane.job.tag;
}

bool LaneHasher::on_own_chain(const Lane& lane) const {
    return lane.own_chain && big_files_ < kBigInLanes;
}

bool LaneHasher::any_own_chain() const {
    return std::ranges::any_of(
        lane_, [this](const Lane& lane) { return lane.fd >= 0 && on_own_chain(lane); });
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
        // The big files on chains of their own, one at a time, the rest in lanes together.
        std::size_t in_lanes = 0;
        for (std::size_t k = 0; k < round.count; ++k) {
            if (on_own_chain(lane_[round.lane[k]])) {
                tarvelix::update_many({&round.feeds[k], 1});
            } else {
                round.feeds[in_lanes++] = round.feeds[k];
            }
        }
        tarvelix::update_many({round.feeds, in_lanes});
    }
    finish_ended(round);
}

void LaneHasher::share_area(std::size_t (&piece)[kLanes]) const {
    // A big file on a chain of its own reads a large piece, so that its chain, and not the
    // files around it, takes most of its round.
    std::size_t own = 0;
    for (std::size_t i = 0; i < kLanes; ++i)
        if (lane_[i].fd >= 0 && on_own_chain(lane_[i])) ++own;
    std::size_t area = kAreaBytes;
    std::size_t sharing = busy_lanes() - own;
    if (own > 0) {
        const std::size_t own_area = sharing == 0 ? kAreaBytes : kOwnChainsBytes;
        const std::size_t own_piece = own_area / own / kPageBytes * kPageBytes;
        for (std::size_t i = 0; i < kLanes; ++i) {
            if (lane_[i].fd < 0 || !on_own_chain(lane_[i])) continue;
            piece[i] = own_piece;
            area -= piece[i];
        }
    }
    if (sharing == 0) return;
    const std::size_t equal = area / sharing / kPageBytes * kPageBytes;
    std::size_t near_bytes = 0;
    std::size_t far_reads = 0;
    for (std::size_t i = 0; i < kLanes; ++i) {
        const Lane& lane = lane_[i];
        if (lane.fd < 0 || on_own_chain(lane)) continue;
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
    const std::size_t far = (area - near_bytes) / far_reads / kPageBytes * kPageBytes;
    for (std::size_t i = 0; i < kLanes; ++i)
        if (lane_[i].fd >= 0 && lane_[i].window == nullptr && !on_own_chain(lane_[i]) &&
            piece[i] == equal)
            piece[i] = far;
    // A read of no bytes would end its file: every piece is a page at least.
    for (std::size_t i = 0; i < kLanes; ++i)
        assert(lane_[i].fd < 0 || piece[i] >= kPageBytes);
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
    if (!lane.mapped && lane.read > 0) test_hooks::hold_hashed(*lane.job.name);
    const long long got =
        read_at(lane.fd, buffer, piece, lane.mapped ? static_cast<long long>(lane.read) : -1);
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
    const void* faulted = nullptr;
    while (!guarded_update(round.feeds, round.count, &faulted)) {
        const auto* fault = static_cast<const std::uint8_t*>(faulted);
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
            sys::end_by_fault();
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
        sys::FileStamp now;
        int error = sys::stamp_of(lane.fd, now) ? 0 : errno;
        if (error == 0 && (now.size < lane.stamp.size || now.size < lane.read)) error = EIO;
        if (error != 0) {
            *lane.job.error = error;
            round.ending[i] = false;
            finished_.push_back(release(i));
        } else if (lane.stamp_recent || now != lane.stamp) {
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
