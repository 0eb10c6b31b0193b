// SPDX-License-Identifier: MIT
// Hashes files on worker threads and hands the results back in the order they were asked for.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "descriptors.h"
#include "lane_hasher.h"
#include "progress.h"
#include "single_chain.h"

namespace tarvelixsum {

struct HashResult {
    int error = 0;  // errno of the failed open or read, or 0
    tarvelix::Digest digest;
};

// Workers are started only while files wait and no worker is idle, and never more than jobs; a
// refused thread or buffer just means fewer workers, down to none, and whatever no worker takes
// the calling thread hashes itself. Each hashes many files at once in lanes; workers and lanes
// are as many as the descriptor limit leaves room for. Results do not depend on who hashed
// what, or how.
// Anything but a regular file (a named pipe, a device) is read on the calling thread, in list
// order: with one job as it comes, else when its turn comes, every request before it delivered.
// Opening a pipe waits for its writer, who may feed the pipes one after another in the order
// they were named.
class OrderedHasher {
  public:
    // The name is the one the request was made with. A request holds its action inline when it
    // is as small as a pointer or two, trivially copied: one that keeps more than that (an
    // expected digest) costs an allocation a file.
    using OnResult = std::function<void(const std::string& name, const HashResult&)>;
    using OnTurn = std::function<void()>;

    // With one job everything happens on the calling thread, strictly in order.
    OrderedHasher(unsigned jobs, Progress& progress);
    // Stops the workers; what was not delivered is dropped (the run is ending on an error).
    ~OrderedHasher();
    OrderedHasher(const OrderedHasher&) = delete;
    OrderedHasher& operator=(const OrderedHasher&) = delete;

    // Queues a file; on_result runs on this thread once every earlier request was delivered.
    // Blocks while the window of requests in flight is full (window_full), which bounds the
    // memory they take however many files there are and however long their names.
    void hash(std::string name, int bits, OnResult on_result);

    // Queues an action with no file, such as a message, in the same order.
    void then(OnTurn on_turn);

    // Delivers everything still in flight.
    void finish();

    // Whether a request named standard input ("-") was hashed.
    bool read_standard_input() const { return read_stdin_; }

    // The most the requests in flight may take, by this object's own count (window_bytes): with
    // workers, whose buffers are small, a deeper window, deep enough that a big file at its front
    // seldom holds up the rest; with one job, whose lanes map up to a window of each of their
    // files, a shallower one.
    static constexpr std::size_t kWindowBytes = std::size_t{36} << 20;
    static constexpr std::size_t kOneJobWindowBytes = std::size_t{16} << 20;

  private:
    // Where a request is in its life. Only this thread moves a request out of kHeld, kInBatch,
    // kInOwnLanes and kNotRegular; kQueued, kPassedOn and kTaken change under mutex_, on any
    // thread.
    //   kHeld -> kInBatch -> kQueued -> kTaken -> kDone | kNotRegular -> kDone
    //   kHeld -> kDone (hashed here in its turn)   kQueued -> kTaken (taken back here)
    //   kTaken -> kQueued (a worker gave it back)   kInOwnLanes -> kDone (-j 1, or in its turn)
    //   kTaken -> kPassedOn -> kTaken (a big file, by a worker that holds none, or here)
    enum class State : unsigned char {
        kHeld,        // the newest file, kept back until the next one arrives (held_)
        kInBatch,     // released, in batch_, waiting for the next hand-off
        kQueued,      // in todo_, for whichever thread takes it first
        kPassedOn,    // a big file in big_, passed on by a worker that holds one
        kTaken,       // a thread hashes it (a worker in its lanes, or this one)
        kInOwnLanes,  // in this thread's lanes
        kNotRegular,  // a worker found it is not a regular file: read here, in its turn
        kDone,        // result set (or an action with no file): ready to deliver
    };
    struct Request {
        std::string name;
        int bits = 0;
        bool has_file = false;
        OnResult on_result;  // an action with no file too, which ignores what it is given
        HashResult result;
        // Stored with release once result is set, loaded with acquire before it is read.
        std::atomic<State> state{State::kDone};
        Job job() { return {&name, bits, &result.error, &result.digest, this}; }
    };
    struct Worker {
        Worker(Progress& progress, Descriptors& descriptors, std::size_t lane_count)
            : lanes(progress, descriptors, lane_count) {}
        OrderedHasher* owner = nullptr;
        LaneHasher lanes;
        bool holds_big = false;  // counted in big_holders_
        pthread_t thread{};
    };

    // Moves request from one state to the next; in debug builds, checks that the move is one of
    // the request's life.
    static void move(Request& request, State from, State to);

    void submit(std::unique_ptr<Request> request);
    // What a request in the window costs, counted towards the window's bound.
    static std::size_t window_bytes(const Request& request);
    // Whether another request must wait until the front one is delivered: by count (a deep
    // window keeps the workers busy behind a large file at the front), and by bytes.
    bool window_full() const;
    // Reads the request's file on one chain, on this thread.
    void compute(Request& request);
    // Hashes the request in this thread's lanes, mapped, while no worker runs.
    void compute_alone(Request& request);
    // Gives the request a lane of this thread's (one must be free), mapped: kInOwnLanes, or
    // kDone when it ended at once.
    void add_to_own_lanes(Request& request);
    // One round of this thread's lanes.
    void own_round();
    // Adds the held request to the batch for the workers, handed over when it is full.
    void release_held();
    // Hands the batch to the workers, starting as many as it needs while none is idle.
    void hand_over();
    void start_worker_locked();
    // Whether big files passed on wait with no worker idle, and another may start.
    bool big_files_wait_locked() const;
    // Runs the oldest request's action once it is done; with wait, makes it done first (hashing
    // it here if no worker has it). Says whether it ran.
    bool deliver_front(bool wait);
    // Waits until no worker holds the front request, then finishes it here if it is still to
    // be done (queued, or a file that is not regular).
    void await_workers(Request& front);
    // Requests a worker finished since it last held the lock, and the state each moves to: at
    // most the ones it took plus the ones in its lanes, so a fixed array (a worker allocates
    // nothing).
    struct Finished {
        Request* at[2 * LaneHasher::kLanes];
        State to[2 * LaneHasher::kLanes];
        std::size_t count = 0;
        void add(Request* request, State state) {
            at[count] = request;
            to[count++] = state;
        }
    };
    static void* work(void* worker);
    void work_loop(Worker& worker);
    // Moves them on and wakes this thread if it waits for one.
    void mark_done_locked(Finished& done);
    // Takes into taken what this worker should hash next, a big file passed on first if it
    // holds none; returns how many.
    std::size_t take_share_locked(Worker& worker, Request** taken);
    // Counts the worker in big_holders_ while its lanes hold a big file.
    void count_big_locked(Worker& worker);
    // Puts a request a worker had taken back at the front of todo_.
    void give_back_locked(Request* request);
    // A worker that failed gives back what it had not finished, and is gone.
    void give_back_all_locked(LaneHasher& lanes, std::span<Request* const> not_added,
                              Finished& done);

    Progress& progress_;
    Descriptors descriptors_;  // before every LaneHasher, which holds its files through it
    unsigned jobs_;
    std::size_t worker_lanes_;
    std::deque<std::unique_ptr<Request>> window_;  // submission order; this thread only
    std::size_t window_bytes_ = 0;                 // the sum of window_bytes over window_
    std::size_t window_limit_bytes_;
    // The newest file, kept back until the next one arrives: one file alone, or the last of a
    // run that has no worker yet, is hashed here rather than on a thread started for it.
    Request* held_ = nullptr;
    // Released files go to the workers in batches: one lock and one wake-up for many files.
    std::vector<Request*> batch_;
    LaneHasher lanes_;  // for files hashed on this thread
    bool read_stdin_ = false;

    mutable std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable work_done_;
    std::deque<Request*> todo_;
    // Big files that a worker which holds one passed on, for one that holds none, so that each
    // runs on a chain of its own, its worker taking no other file meanwhile; passed on only
    // while few workers hold one (kOwnChainShare).
    std::deque<Request*> big_;
    unsigned big_holders_ = 0;
    std::size_t starting_ = 0;  // workers started that have not yet taken the lock
    unsigned alive_ = 0;        // workers started and not gone
    unsigned idle_ = 0;         // workers waiting for work with empty lanes
    bool waiting_ = false;      // this thread waits for a result: the workers wake it
    bool refused_ = false;
    bool stopping_ = false;
    std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace tarvelixsum
