// Many files hashed side by side on one thread, in the SIMD lanes of the hash core.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "digest.h"
#include "progress.h"
#include "tarvelix.h"

namespace tarvelixsum {

// A file to hash and where its result goes.
struct Job {
    const std::string* name = nullptr;
    int bits = 0;
    int* error = nullptr;  // errno of the failed open or read, or 0
    Digest* digest = nullptr;
    void* tag = nullptr;  // the caller's, handed back when the job is done
};

// Each file in a lane is read a piece at a time, all the pieces of one round hashed in one
// call; a lane that a file leaves takes the next. Results are the single-chain ones, byte for
// byte: the core guarantees it, and the reading is the same (every byte up to the end of file).
// Files of middling size are mapped rather than read, which saves the kernel's copy (most of
// the time with lanes); one truncated while mapped ends in a read error (EIO), the fault caught.
class LaneHasher {
  public:
    // Allocates the buffers, which also serve the files hashed on their own chain. With map,
    // files of middling size are mapped: only for a process that hashes on one thread, as
    // unmapping interrupts every other processor running one of its threads.
    LaneHasher(Progress& progress, bool map);
    LaneHasher(const LaneHasher&) = delete;
    LaneHasher& operator=(const LaneHasher&) = delete;
    ~LaneHasher();

    std::size_t free_lanes() const { return free_.size(); }
    bool idle() const { return free_.size() == kLanes; }

    // A buffer for hashing on one chain, free between rounds.
    std::span<std::uint8_t> chain_buffer() const { return {area_.get(), kReadBytes}; }

    // Opens the job's file and gives it a lane. Returns true when the job is done already: the
    // file could not be opened, or it is far larger than a round's pieces and was hashed on its
    // own chain (in a lane it would be the last to finish, alone).
    bool add(const Job& job);

    // Reads the next piece of every file in a lane, hashes them together and finishes the files
    // that ended; done(tag) for each, in no particular order.
    template <class Done>
    void round(Done&& done) {
        round_impl();
        for (void* tag : finished_)
            done(tag);
        finished_.clear();
    }

    // Closes every file in a lane and hands back their jobs unfinished.
    template <class Back>
    void abandon(Back&& back) {
        for (std::size_t i = 0; i < kLanes; ++i)
            if (lane_[i].fd >= 0) back(release(i));
    }

    static constexpr std::size_t kLanes = 32;
    static constexpr std::size_t kPieceBytes = std::size_t{64} << 10;

  private:
    struct Lane {
        Job job;
        int fd = -1;
        tarvelix::HashState state;
        std::optional<std::uint64_t> size;  // for a regular file
        std::uint64_t read = 0;
        // A mapped file is hashed where it lies, without a copy: size bytes from map.
        const std::uint8_t* map = nullptr;
        std::optional<Progress::File> shown;
    };

    void round_impl();
    void* release(std::size_t lane);

    Progress& progress_;
    bool map_;
    std::unique_ptr<std::uint8_t[]> area_;
    Lane lane_[kLanes];
    std::vector<std::size_t> free_;
    std::vector<void*> finished_;
};

}  // namespace tarvelixsum
