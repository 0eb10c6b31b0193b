// Many files hashed side by side on one thread, in the SIMD lanes of the hash core.
#include "lane_hasher.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tarvelixsum {

namespace {

// A file this much larger than a piece would spend most of its time alone in the lanes at the
// end of a run, where one chain is faster; it is hashed on one chain from the start.
constexpr std::uint64_t kChainBytes = std::uint64_t{16} << 20;
// Readahead pays for a file read from disc, and costs a call: only the large ones get it.
constexpr std::uint64_t kAdviseBytes = std::uint64_t{1} << 20;

constexpr std::size_t kAreaBytes =
    std::max(LaneHasher::kLanes * LaneHasher::kPieceBytes, kReadBytes);

}  // namespace

LaneHasher::LaneHasher(Progress& progress)
    : progress_(progress), area_(std::make_unique_for_overwrite<std::uint8_t[]>(kAreaBytes)) {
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
    tarvelix::Init(&lane.state, job.bits);
    if (progress_.enabled()) lane.shown.emplace(progress_, *job.name, size);
    return false;
}

void* LaneHasher::release(std::size_t i) {
    Lane& lane = lane_[i];
    close(lane.fd);
    lane.fd = -1;
    lane.shown.reset();
    free_.push_back(i);
    return lane.job.tag;
}

void LaneHasher::round_impl() {
    tarvelix::Feed feeds[kLanes];
    std::size_t feed_count = 0;
    std::size_t ending[kLanes];
    std::size_t ending_count = 0;
    for (std::size_t i = 0; i < kLanes; ++i) {
        Lane& lane = lane_[i];
        if (lane.fd < 0) continue;
        std::uint8_t* piece = area_.get() + i * kPieceBytes;
        ssize_t got;
        do {
            got = read(lane.fd, piece, kPieceBytes);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            *lane.job.error = errno;
            finished_.push_back(release(i));
            continue;
        }
        const auto bytes = static_cast<std::size_t>(got);
        lane.read += bytes;
        if (lane.shown) lane.shown->add(bytes);
        // A short read that reaches a regular file's size is its end: the read that would
        // return 0 is saved. Anything else is read until it returns 0, as on one chain.
        const bool at_end =
            got == 0 || (lane.size && bytes < kPieceBytes && lane.read == *lane.size);
        if (bytes > 0) feeds[feed_count++] = {&lane.state, piece, bytes};
        if (at_end) ending[ending_count++] = i;
    }
    if (feed_count > 0) tarvelix::update_many({feeds, feed_count});
    if (ending_count == 0) return;
    tarvelix::Finish finishes[kLanes];
    for (std::size_t k = 0; k < ending_count; ++k) {
        Lane& lane = lane_[ending[k]];
        lane.job.digest->bits = lane.job.bits;
        finishes[k] = {&lane.state, lane.job.digest->bytes.data()};
    }
    tarvelix::final_many({finishes, ending_count});
    for (std::size_t k = 0; k < ending_count; ++k) {
        *lane_[ending[k]].job.error = 0;
        finished_.push_back(release(ending[k]));
    }
}

}  // namespace tarvelixsum
