// SPDX-License-Identifier: MIT
// Hashes files on worker threads and hands the results back in the order they were asked for.
#include "ordered_hasher.h"

#include <algorithm>
#include <cassert>
#include <new>

#include "system.h"
#include "termination.h"

namespace tarvelixsum {

namespace {

// The window is deep: a file at its front that takes long (a large file, a worker paused by
// the system) then holds up printing, not the workers, which go on with the files behind it.
// The count keeps the bookkeeping of a run of tiny files in range; the bytes bound what the
// requests take, names included (window_limit_bytes_).
constexpr std::size_t kMaxWindow = std::size_t{1} << 17;
// What a caller keeps for a request besides it, by the modes' own: check mode's expected digest
// and a pointer or two, in a queue of its own.
constexpr std::size_t kCallerBytes = 80;
// Files handed to the workers at once: as many as a worker's lanes.
constexpr std::size_t kBatch = LaneHasher::kLanes;
// A big file gets a chain of its own while the workers holding one, it included, are at most
// one in this many of the workers the run may start.
constexpr unsigned kOwnChainShare = 3;

// A worker's deepest call is a read, an Update or a redraw of the progress line (snprintf):
// a few KiB. The default of 8 MiB is address space that a limit on it (ulimit -v) would
// refuse long before memory runs short. Sanitizers grow every frame several times over.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kWorkerStack = std::size_t{1} << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr std::size_t kWorkerStack = std::size_t{1} << 20;
#else
constexpr std::size_t kWorkerStack = std::size_t{128} << 10;
#endif
#else
constexpr std::size_t kWorkerStack = std::size_t{128} << 10;
#endif

// Address space left free after a worker starts, besides what the window may still grow by, for
// what this thread still allocates (lines, a file's buffer): a worker that would leave less is
// not started, so that under a limit the run with workers fails no sooner than the run without.
constexpr std::size_t kHeadroomBytes = std::size_t{8} << 20;

}  // namespace

OrderedHasher::OrderedHasher(unsigned jobs, Progress& progress)
    : progress_(progress),
      // Workers share the room, a file each at least; a run asked for more than one job still
      // hashes the way such a run does, on workers, where the room is for one file.
      jobs_(jobs <= 1 ? 1u
                      : static_cast<unsigned>(std::clamp<std::size_t>(
                            jobs, 2, std::max<std::size_t>(2, descriptors_.room())))),
      worker_lanes_(std::max<std::size_t>(1, descriptors_.room() / jobs_)),
      window_limit_bytes_(jobs_ == 1 ? kOneJobWindowBytes : kWindowBytes),
      lanes_(progress, descriptors_, descriptors_.room()) {
    if (jobs_ > 1) {
        workers_.reserve(jobs_);
        batch_.reserve(kBatch);
    }
}

OrderedHasher::~OrderedHasher() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        todo_.clear();
        big_.clear();
    }
    work_ready_.notify_all();
    for (const auto& worker : workers_)
        pthread_join(worker->thread, nullptr);
}

void OrderedHasher::move([[maybe_unused]] Request& request, [[maybe_unused]] State from, State to) {
#ifndef NDEBUG
    auto allowed = [](State a, State b) {
        switch (a) {
            case State::kHeld:
                return b == State::kInBatch || b == State::kInOwnLanes || b == State::kDone;
            case State::kInBatch:
                return b == State::kQueued;
            case State::kQueued:
            case State::kPassedOn:
                return b == State::kTaken;
            case State::kTaken:
                return b == State::kQueued || b == State::kPassedOn || b == State::kDone ||
                       b == State::kNotRegular;
            case State::kInOwnLanes:
            case State::kNotRegular:
                return b == State::kDone;
            case State::kDone:
                return false;
        }
        return false;
    };
    assert(request.state.load(std::memory_order_relaxed) == from);
    assert(allowed(from, to));
#endif
    request.state.store(to, std::memory_order_release);
}

void OrderedHasher::hash(std::string name, int bits, OnResult on_result) {
    auto request = std::make_unique<Request>();
    request->name = std::move(name);
    request->bits = bits;
    request->has_file = true;
    request->on_result = std::move(on_result);
    submit(std::move(request));
}

void OrderedHasher::then(OnTurn on_turn) {
    auto request = std::make_unique<Request>();
    request->on_result = [turn = std::move(on_turn)](const std::string&, const HashResult&) {
        turn();
    };
    submit(std::move(request));
}

std::size_t OrderedHasher::window_bytes(const Request& request) {
    return sizeof(Request) + request.name.capacity() + kCallerBytes;
}

bool OrderedHasher::window_full() const {
    return !window_.empty() &&
           (window_.size() >= kMaxWindow || window_bytes_ >= window_limit_bytes_);
}

void OrderedHasher::compute(Request& request) {
    // Read, not mapped: this serves standard input and pipes, and files for which a mapping does
    // not pay.
    const bool is_stdin = request.name == "-";
    int fd = 0;
    if (!is_stdin) {
        auto opened = descriptors_.open(request.name, lanes_.busy_lanes());
        while (opened.own_full) {
            own_round();
            opened = descriptors_.open(request.name, lanes_.busy_lanes());
        }
        if (opened.fd < 0) {
            request.result.error = opened.error;
            return;
        }
        fd = opened.fd;
        tarvelix::system::expect_sequential_reading(fd);
    }
    request.result.error = digest_fd(fd, request.name, request.bits,
                                     progress_.enabled() ? regular_size(fd) : std::nullopt,
                                     lanes_.chain_buffer(), progress_, request.result.digest);
    if (!is_stdin) descriptors_.close(fd);
}

void OrderedHasher::compute_alone(Request& request) {
    add_to_own_lanes(request);
    while (request.state.load(std::memory_order_relaxed) == State::kInOwnLanes)
        own_round();
}

void OrderedHasher::add_to_own_lanes(Request& request) {
    for (;;) {
        const LaneHasher::Added added = lanes_.add(request.job(), true);
        if (added != LaneHasher::Added::kLater) {
            move(request, State::kHeld,
                 added == LaneHasher::Added::kInLane ? State::kInOwnLanes : State::kDone);
            return;
        }
        own_round();
        while (lanes_.free_lanes() == 0)
            own_round();
    }
}

void OrderedHasher::own_round() {
    lanes_.round(
        [](void* tag) { move(*static_cast<Request*>(tag), State::kInOwnLanes, State::kDone); });
}

void OrderedHasher::submit(std::unique_ptr<Request> request) {
    // Standard input is read here, on the thread that also reads checksum files, so that its
    // readers take their turns in program order: the first "-" gets the data, later ones
    // the end of file.
    const bool is_stdin = request->has_file && request->name == "-";
    const bool here = !request->has_file || is_stdin;
    if (here) {
        read_stdin_ = read_stdin_ || is_stdin;
        if (request->has_file) compute(*request);
    } else {
        request->state.store(State::kHeld, std::memory_order_relaxed);
        if (jobs_ == 1) {
            while (lanes_.free_lanes() == 0)
                own_round();
            add_to_own_lanes(*request);
        }
    }
    while (window_full())
        deliver_front(true);
    Request* queued = here || jobs_ == 1 ? nullptr : request.get();
    window_bytes_ += window_bytes(*request);
    window_.push_back(std::move(request));
    if (queued != nullptr) {
        release_held();
        held_ = queued;
    }
    // Deliver what is ready, so that lines go out as soon as they exist.
    while (!window_.empty() && deliver_front(false)) {
    }
}

void OrderedHasher::release_held() {
    if (held_ == nullptr) return;
    move(*held_, State::kHeld, State::kInBatch);
    batch_.push_back(held_);
    held_ = nullptr;
    if (batch_.size() >= kBatch) hand_over();
}

void OrderedHasher::hand_over() {
    if (batch_.empty()) return;
    {
        const std::lock_guard lock(mutex_);
        for (Request* request : batch_) {
            move(*request, State::kInBatch, State::kQueued);
            todo_.push_back(request);
        }
        // As many more workers as the batch fills the lanes of, beyond the idle ones: the
        // workers grow in number while the files come faster than the ones there take them.
        const std::size_t lanes = std::min(worker_lanes_, LaneHasher::kLanes);
        for (std::size_t i = idle_; i * lanes < batch_.size(); ++i)
            start_worker_locked();
        if (big_files_wait_locked()) start_worker_locked();
    }
    // The worker woken wakes another if it leaves files behind.
    work_ready_.notify_one();
    batch_.clear();
}

bool OrderedHasher::big_files_wait_locked() const {
    // A worker started and not yet running takes one of them first.
    return big_.size() > starting_ && idle_ == 0 && !refused_ && workers_.size() < jobs_;
}

void OrderedHasher::start_worker_locked() {
    if (refused_ || workers_.size() >= jobs_) return;
    std::unique_ptr<Worker> worker;
    try {
        worker = std::make_unique<Worker>(progress_, descriptors_, worker_lanes_);
    } catch (const std::bad_alloc&) {
        refused_ = true;
        return;
    }
    worker->owner = this;
    pthread_attr_t attr;
    const std::size_t window_room =
        window_limit_bytes_ - std::min(window_bytes_, window_limit_bytes_);
    bool started = tarvelix::system::address_space_free(kHeadroomBytes + window_room) &&
                   pthread_attr_init(&attr) == 0;
    if (started) {
        // The worker leaves the signals that end the program to this thread, which writes the
        // output and so takes them only between writes.
        const TerminationDeferred deferred;
        started = pthread_attr_setstacksize(&attr, kWorkerStack) == 0 &&
                  pthread_create(&worker->thread, &attr, &OrderedHasher::work, worker.get()) == 0;
        pthread_attr_destroy(&attr);
    }
    if (!started) {
        // Later attempts would meet the same limit; the workers there are carry on.
        refused_ = true;
        return;
    }
    ++alive_;
    ++starting_;
    workers_.push_back(std::move(worker));  // reserved for jobs_ entries: cannot throw
}

bool OrderedHasher::deliver_front(bool wait) {
    Request& front = *window_.front();
    switch (front.state.load(std::memory_order_acquire)) {
        case State::kHeld:
            if (!wait) return false;
            // Everything before it is delivered: this thread has nothing better to do. With no
            // worker started, no other thread runs meanwhile, and mapping the file saves the copy.
            held_ = nullptr;
            if (workers_.empty()) {
                compute_alone(front);
            } else {
                compute(front);
                move(front, State::kHeld, State::kDone);
            }
            break;
        case State::kInBatch:
        case State::kQueued:
        case State::kPassedOn:
        case State::kTaken:
            if (!wait) return false;
            hand_over();
            await_workers(front);
            break;
        case State::kInOwnLanes:
            if (!wait) return false;
            while (front.state.load(std::memory_order_relaxed) == State::kInOwnLanes)
                own_round();
            break;
        case State::kNotRegular:
            // Its turn has come: the workers go on with what waits while this thread reads it.
            release_held();
            hand_over();
            compute(front);
            move(front, State::kNotRegular, State::kDone);
            break;
        case State::kDone:
            break;
    }
    front.on_result(front.name, front.result);
    window_bytes_ -= window_bytes(front);
    window_.pop_front();
    return true;
}

void OrderedHasher::await_workers(Request& front) {
    std::unique_lock lock(mutex_);
    waiting_ = true;
    for (;;) {
        work_done_.wait(lock, [&] {
            return front.state.load(std::memory_order_relaxed) != State::kTaken ||
                   big_files_wait_locked();
        });
        if (front.state.load(std::memory_order_relaxed) != State::kTaken) break;
        start_worker_locked();
        work_ready_.notify_one();
    }
    waiting_ = false;
    const State state = front.state.load(std::memory_order_relaxed);
    if (state == State::kQueued || state == State::kPassedOn) {
        // No worker has got to it, or the one that had it gave it back or passed it on: it
        // holds up every later result, so hash it here rather than wait.
        auto& queue = state == State::kQueued ? todo_ : big_;
        queue.erase(std::find(queue.begin(), queue.end(), &front));
        move(front, state, State::kTaken);
        lock.unlock();
        compute(front);
        move(front, State::kTaken, State::kDone);
    } else if (state == State::kNotRegular) {
        lock.unlock();
        release_held();
        hand_over();
        compute(front);
        move(front, State::kNotRegular, State::kDone);
    }
}

void OrderedHasher::finish() {
    // Workers exist: the last file goes to them like the others, in parallel with the rest.
    if (held_ != nullptr && (!workers_.empty() || !batch_.empty())) release_held();
    hand_over();
    while (!window_.empty())
        deliver_front(true);
}

void* OrderedHasher::work(void* worker) {
    auto& self = *static_cast<Worker*>(worker);
    // Every open and close locks the table it changes: with a table of its own, a worker's
    // take no turns with the other threads'. The files it opens are its alone anyway. Where the
    // limit left no room, one shared table lets one thread's close make room for another's open.
    if (self.owner->descriptors_.room_left()) tarvelix::system::own_descriptor_table();
    self.owner->work_loop(self);
    return nullptr;
}

void OrderedHasher::work_loop(Worker& worker) {
    LaneHasher& lanes = worker.lanes;
    Finished done;
    Request* taken[LaneHasher::kLanes];
    std::unique_lock lock(mutex_);
    --starting_;
    for (;;) {
        mark_done_locked(done);
        count_big_locked(worker);
        if (lanes.idle()) {
            ++idle_;
            work_ready_.wait(lock, [&] { return stopping_ || !todo_.empty() || !big_.empty(); });
            --idle_;
        }
        if (stopping_) break;
        const std::size_t taken_count = take_share_locked(worker, taken);
        if ((!todo_.empty() || !big_.empty()) && idle_ > 0) work_ready_.notify_one();
        // A big file on a chain of its own costs its worker most of its rounds: it pays while
        // most workers, started or not, hold none, and do the rest of the work. A worker that
        // holds one then passes the next on to one that holds none. Otherwise big files share
        // lanes, wherever they are, which costs the least.
        const bool spread = (big_holders_ + 1) * kOwnChainShare <= jobs_;
        lock.unlock();
        std::size_t added = 0;
        try {
            for (; added < taken_count; ++added) {
                using Big = LaneHasher::BigFile;
                const Big big = !spread                 ? Big::kInLanes
                                : lanes.big_files() > 0 ? Big::kPassOn
                                                        : Big::kOwnChain;
                const LaneHasher::Added as = lanes.add(taken[added]->job(), false, big);
                if (as == LaneHasher::Added::kLater) break;
                if (as == LaneHasher::Added::kNotRegular)
                    done.add(taken[added], State::kNotRegular);
                if (as == LaneHasher::Added::kBig) done.add(taken[added], State::kPassedOn);
                if (as == LaneHasher::Added::kDone) done.add(taken[added], State::kDone);
            }
            if (!lanes.idle())
                lanes.round([&](void* tag) { done.add(static_cast<Request*>(tag), State::kDone); });
        } catch (...) {
            // Whatever failed here (memory, most likely) may not fail on the calling thread,
            // which will hash the files again: this worker gives back what it has not finished,
            // and ends.
            lock.lock();
            give_back_all_locked(lanes, {taken + added, taken_count - added}, done);
            count_big_locked(worker);
            return;
        }
        lock.lock();
        if (added < taken_count) {
            // The descriptor table was full: what found no lane waits again, in its order, for
            // this worker's next round or another's.
            for (std::size_t i = taken_count; i-- > added;)
                give_back_locked(taken[i]);
            if (waiting_) work_done_.notify_one();
        }
    }
    --alive_;
}

void OrderedHasher::mark_done_locked(Finished& done) {
    bool passed = false;
    for (std::size_t i = 0; i < done.count; ++i) {
        move(*done.at[i], State::kTaken, done.to[i]);
        if (done.to[i] == State::kPassedOn) {
            big_.push_back(done.at[i]);
            passed = true;
        }
    }
    // An idle worker takes a big file passed on; with none idle, this thread starts one for it
    // (big_files_wait_locked).
    if (passed && idle_ > 0) work_ready_.notify_one();
    if (done.count > 0 && waiting_) work_done_.notify_one();
    done.count = 0;
}

void OrderedHasher::count_big_locked(Worker& worker) {
    const bool holds = worker.lanes.big_files() > 0;
    if (holds == worker.holds_big) return;
    worker.holds_big = holds;
    if (holds) {
        ++big_holders_;
    } else {
        --big_holders_;
    }
}

std::size_t OrderedHasher::take_share_locked(Worker& worker, Request** taken) {
    // As many as fill its lanes: the lanes hash together only the files that are in them at
    // once, and a file far larger than the rest holds up none of them, as each round reads a
    // piece of every file. None while a big file runs on a chain of its own, which then goes at
    // the pace of a chain alone once the files beside it are done; the other workers take the
    // rest.
    const std::size_t free_lanes = worker.lanes.any_own_chain() ? 0 : worker.lanes.free_lanes();
    std::size_t count = 0;
    if (free_lanes > 0 && !worker.holds_big && !big_.empty()) {
        Request* request = big_.front();
        big_.pop_front();
        move(*request, State::kPassedOn, State::kTaken);
        taken[count++] = request;
    }
    while (count < free_lanes && !todo_.empty()) {
        Request* request = todo_.front();
        todo_.pop_front();
        move(*request, State::kQueued, State::kTaken);
        taken[count++] = request;
    }
    return count;
}

void OrderedHasher::give_back_locked(Request* request) {
    move(*request, State::kTaken, State::kQueued);
    todo_.push_front(request);
}

void OrderedHasher::give_back_all_locked(LaneHasher& lanes, std::span<Request* const> not_added,
                                         Finished& done) {
    mark_done_locked(done);
    lanes.abandon([&](void* tag) { give_back_locked(static_cast<Request*>(tag)); });
    for (Request* request : not_added)
        give_back_locked(request);
    refused_ = true;
    --alive_;
    work_done_.notify_one();
}

}  // namespace tarvelixsum
