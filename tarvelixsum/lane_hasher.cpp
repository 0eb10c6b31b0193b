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

// A file this much larger than a piece would spend most of its time alone in the lanes at the
// end of a run, where one chain is faster; it is hashed on one chain from the start.
constexpr std::uint64_t kChainBytes = std::uint64_t{16} << 20;
// Readahead pays for a file read from disc, and costs a call: only the large ones get it.
constexpr std::uint64_t kAdviseBytes = std::uint64_t{1} << 20;

// Below this a mapping (map, fault, unmap) costs more than the copy it saves.
constexpr std::uint64_t kMapBytes = std::uint64_t{128} << 10;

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

constexpr std::size_t kAreaBytes =
    std::max(LaneHasher::kLanes * LaneHasher::kPieceBytes, kReadBytes);

}  // namespace

LaneHasher::LaneHasher(Progress& progress, bool map)
    : progress_(progress),
      map_(map),
      area_(std::make_unique_for_overwrite<std::uint8_t[]>(kAreaBytes)) {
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

bool LaneHasher::add(const Job& job) {
    const int fd = open(job.name->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *job.error = errno;
        return true;
    }
    const auto size = regular_size(fd);
    if (size && *size >= kAdviseBytes) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (size && *size >= kChainBytes) {
        *job.error =
            digest_fd(fd, *job.name, job.bits, size, chain_buffer(), progress_, *job.digest);
        close(fd);
        return true;
    }
    const std::size_t i = free_.back();
    free_.pop_back();
    Lane& lane = lane_[i];
    lane.job = job;
    lane.fd = fd;
    lane.size = size;
    lane.read = 0;
    lane.map = nullptr;
    if (map_ && size && *size >= kMapBytes) {
        // Below kChainBytes, so the size fits a size_t on every target.
        void* map = mmap(nullptr, static_cast<std::size_t>(*size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) lane.map = static_cast<const std::uint8_t*>(map);
    }
    tarvelix::Init(&lane.state, job.bits);
    if (progress_.enabled()) lane.shown.emplace(progress_, *job.name, size);
    return false;
}

void* LaneHasher::release(std::size_t i) {
    Lane& lane = lane_[i];
    close(lane.fd);
    lane.fd = -1;
    if (lane.map != nullptr)
        munmap(const_cast<std::uint8_t*>(lane.map), static_cast<std::size_t>(*lane.size));
    lane.map = nullptr;
    lane.shown.reset();
    free_.push_back(i);
    return lane.job.tag;
}

void LaneHasher::round_impl() {
    tarvelix::Feed feeds[kLanes];
    std::size_t fed[kLanes];  // the lane of each feed
    std::size_t feed_count = 0;
    bool ending[kLanes] = {};
    bool any_mapped = false;
    for (std::size_t i = 0; i < kLanes; ++i) {
        Lane& lane = lane_[i];
        if (lane.fd < 0) continue;
        const std::uint8_t* piece = nullptr;
        std::size_t bytes = 0;
        if (lane.map != nullptr) {
            piece = lane.map + lane.read;
            bytes = static_cast<std::size_t>(
                std::min<std::uint64_t>(kPieceBytes, *lane.size - lane.read));
            lane.read += bytes;
            ending[i] = lane.read == *lane.size;
            any_mapped = true;
        } else {
            std::uint8_t* buffer = area_.get() + i * kPieceBytes;
            ssize_t got;
            do {
                got = read(lane.fd, buffer, kPieceBytes);
            } while (got < 0 && errno == EINTR);
            if (got < 0) {
                *lane.job.error = errno;
                finished_.push_back(release(i));
                continue;
            }
            piece = buffer;
            bytes = static_cast<std::size_t>(got);
            lane.read += bytes;
            // A short read that reaches a regular file's size is its end: the read that would
            // return 0 is saved. Anything else is read until it returns 0, as on one chain.
            ending[i] = got == 0 || (lane.size && bytes < kPieceBytes && lane.read == *lane.size);
        }
        if (lane.shown) lane.shown->add(bytes);
        if (bytes > 0) {
            fed[feed_count] = i;
            feeds[feed_count++] = {&lane.state, piece, bytes};
        }
    }
    if (any_mapped) {
        // The records as they were, to start the round again without a file that shrank.
        tarvelix::HashState saved[kLanes];
        for (std::size_t k = 0; k < feed_count; ++k)
            saved[k] = *feeds[k].state;
        while (!guarded_update(feeds, feed_count)) {
            const auto* fault = static_cast<const std::uint8_t*>(t_fault);
            std::size_t k = 0;
            while (k < feed_count && !(lane_[fed[k]].map != nullptr && fault >= lane_[fed[k]].map &&
                                       fault < lane_[fed[k]].map + *lane_[fed[k]].size))
                ++k;
            if (k == feed_count) {
                // Not in a mapped file: a fault of the program itself, which ends it as ever.
                signal(SIGBUS, SIG_DFL);
                raise(SIGBUS);
            }
            *lane_[fed[k]].job.error = EIO;
            ending[fed[k]] = false;
            finished_.push_back(release(fed[k]));
            for (std::size_t j = k + 1; j < feed_count; ++j) {
                feeds[j - 1] = feeds[j];
                fed[j - 1] = fed[j];
                saved[j - 1] = saved[j];
            }
            --feed_count;
            for (std::size_t j = 0; j < feed_count; ++j)
                *feeds[j].state = saved[j];
        }
    } else if (feed_count > 0) {
        tarvelix::update_many({feeds, feed_count});
    }
    tarvelix::Finish finishes[kLanes];
    std::uint8_t digests[kLanes][TARVELIX_MAX_DIGEST_BYTES];
    std::size_t ended[kLanes];
    std::size_t ended_count = 0;
    for (std::size_t i = 0; i < kLanes; ++i) {
        if (!ending[i]) continue;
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
