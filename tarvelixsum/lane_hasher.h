// SPDX-License-Identifier: MIT
// Many files hashed side by side on one thread, in the SIMD lanes of the hash core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "descriptors.h"
#include "progress.h"
#include "single_chain.h"
#include "system.h"
#include "tarvelix.h"

namespace tarvelixsum {

// A file to hash and where its result goes.
struct Job {
    const std::string* name = nullptr;
    int bits = 0;
    int* error = nullptr;  // errno of the failed open or read, or 0
    tarvelix::Digest* digest = nullptr;
    void* tag = nullptr;  // the caller's, handed back when the job is done
};

// Each file in a lane is read a piece at a time, all the pieces of one round hashed in one
// call; a lane that a file leaves takes the next. Files of any size share the lanes, the buffer
// area shared out among the lanes in use (share_area), so a file left alone gets the whole area
// (and the core runs one or two records on its single chain). Results are the single-chain ones,
// byte for byte: the core guarantees it, and the reading is the same (every byte up to the end of
// file, a file that grows included). Where the caller asks for it, files from middling size up are
// mapped a window at a time rather than read, which saves the kernel's copy (most of the time with
// lanes). A file cut while mapped ends in a read error (EIO), never in a digest of bytes it did not
// hold: a cut on a page boundary makes the next access fault, which is caught; one inside a page
// leaves the rest of that page reading as zeros, so each window, once hashed, is checked against
// the file's size then. A file that changed in any other way under a window (grown, or cut and
// grown again, which hides the zeros from the size), or that had changed so lately before it that
// its change time could not tell, has that window read and hashed again, and is read from there on:
// its digest is that of bytes it held, as a reader's would be.
class LaneHasher {
  public:
    // Allocates the buffers, which also serve the files hashed on their own chain. At most
    // lanes files (up to kLanes) are open at once, through descriptors.
    LaneHasher(Progress& progress, Descriptors& descriptors, std::size_t lanes);
    LaneHasher(const LaneHasher&) = delete;
    LaneHasher& operator=(const LaneHasher&) = delete;
    ~LaneHasher();

    std::size_t busy_lanes() const { return kLanes - free_.size(); }
    // How many of the files in a lane are big (kBigBytes or more, as they were opened).
    std::size_t big_files() const { return big_files_; }
    // Whether a big file in a lane is hashed on a chain of its own.
    bool any_own_chain() const;
    std::size_t free_lanes() const { return capacity_ - busy_lanes(); }
    bool idle() const { return free_.size() == kLanes; }

    // A buffer for hashing on one chain, free between rounds.
    std::span<std::uint8_t> chain_buffer() const { return {area_.get(), kReadBytes}; }

    enum class Added {
        kInLane,
        kDone,        // the job's error or digest is set
        kLater,       // the descriptor table is full, of this hasher's files among others:
                      // after a round, try again
        kNotRegular,  // not opened: for the calling thread, in its turn
        kBig,         // a big file, not opened, as asked: for a hasher that holds none
    };
    // What add does with a big file (kBigBytes or more) among the workers' files.
    enum class BigFile {
        kInLanes,   // hashes it in the lanes with the rest
        kOwnChain,  // hashes it on a chain of its own
        kPassOn,    // leaves it (kBig)
    };
    // Opens the job's file and gives it a lane (one must be free). Opening a named pipe waits
    // for its writer, who may be feeding the pipes named before it, so a file that is not
    // regular is never opened that way out of its turn. alone says that only this thread hashes
    // and adds files in their order: the file is then opened without waiting, and one that is
    // not regular read at once, here; a file of middling size or more is mapped (only then, as
    // unmapping interrupts every other processor running one of the process's threads).
    // Otherwise the file is looked at first, and one that is not regular left (kNotRegular); a
    // big one goes as big says.
    Added add(const Job& job, bool alone, BigFile big = BigFile::kInLanes);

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
    // A round's piece when every lane is in use; fewer lanes in use get larger pieces.
    static constexpr std::size_t kPieceBytes = std::size_t{32} << 10;
    static constexpr std::size_t kAreaBytes = kLanes * kPieceBytes;
    static_assert(kAreaBytes >= kReadBytes);
    static constexpr std::size_t kPageBytes = std::size_t{4} << 10;
    // A file this big hashed in lanes beside many others, each chain advancing a step at the
    // pace of the whole vector, takes several times as long as on a chain of its own: so long
    // that it would hold up the end of a run in which every other file is done.
    static constexpr std::uint64_t kBigBytes = std::uint64_t{32} << 20;
    // A chain of its own finishes a big file several times sooner than the lanes and takes
    // several times the processor time; while this many big files or more are in the lanes they
    // fill the lanes well enough to run there together, whatever add was told.
    static constexpr std::size_t kBigInLanes = 3;
    // What the big files on chains of their own read in a round beside other files: all the
    // area but a page for each other lane (a read of no bytes would end a file).
    static constexpr std::size_t kOwnChainsBytes = kAreaBytes - kLanes * kPageBytes;
    static_assert(kAreaBytes >= 2 * kLanes * kPageBytes);

  private:
    struct Lane {
        Job job;
        int fd = -1;
        tarvelix::HashState state;
        std::optional<std::uint64_t> size;  // for a regular file, as it was when opened
        std::uint64_t read = 0;             // bytes hashed, the offset of the next piece
        bool own_chain = false;             // a big file to hash on a chain of its own
        // A mapped file's first size bytes are hashed where they lie, window_bytes at a time
        // from window (the file's bytes from window_start); past them it is read on, by offset.
        bool mapped = false;
        const std::uint8_t* window = nullptr;
        std::size_t window_bytes = 0;
        std::uint64_t window_start = 0;
        // The file's status and the record as they were before the window, to tell a file
        // that changed under it and to hash the window again.
        tarvelix::system::FileStamp stamp;
        bool stamp_recent = false;  // changed so lately that the stamp cannot tell a change
        tarvelix::HashState window_state;
        std::optional<Progress::File> shown;
    };
    // What one round hashes: a feed per lane with bytes, and the lanes that reached their end.
    struct Round {
        tarvelix::Feed feeds[kLanes];
        std::size_t lane[kLanes];  // the lane of each feed
        std::size_t count = 0;
        bool ending[kLanes] = {};
        bool any_mapped = false;
    };

    void round_impl();
    bool on_own_chain(const Lane& lane) const;
    // The buffer area shared out among the lanes in use, in whole pages: a file read to a
    // known end nearer than an equal share gets what takes it there, the other files read equal
    // pieces of the rest, so that those with the most to go run side by side in the lanes and
    // a large file beside many small ones is not held to a small piece a round. Mapped windows
    // take no room in the area and keep the equal share.
    void share_area(std::size_t (&piece)[kLanes]) const;
    // The next piece of lane i, at most piece bytes, from its window or read into buffer; the
    // read returns false when it failed (the job's error set).
    void next_mapped_piece(std::size_t i, std::size_t piece, Round& round);
    bool read_piece(std::size_t i, std::size_t piece, std::uint8_t* buffer, Round& round);
    // Maps the window of the file from lane.read on; false when the system refused it.
    bool map_window(Lane& lane);
    void unmap_window(Lane& lane);
    // update_many over the round, starting again without each file that shrank under its map.
    void update_mapped(Round& round);
    // Moves the lanes whose window the round finished to their next window, or to reading on
    // (from the window's start again, for a file that changed under it); ends with EIO a file
    // that no longer holds the bytes its window had.
    void next_windows(Round& round);
    void finish_ended(const Round& round);
    void* release(std::size_t lane);
    // Reads a file that is not regular, opened without waiting, to its end on one chain.
    void read_at_once(const Job& job, int fd);

    Progress& progress_;
    Descriptors& descriptors_;
    std::size_t capacity_;
    std::unique_ptr<std::uint8_t[]> area_;
    Lane lane_[kLanes];
    std::vector<std::size_t> free_;
    std::size_t big_files_ = 0;
    std::vector<void*> finished_;
};

}  // namespace tarvelixsum
