// SPDX-License-Identifier: MIT
// Hashes files on worker threads and hands the results back in the order they were asked for.
#include "ordered_hasher.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <new>

#include "termination.h"

namespace tarvelixsum {

namespace {

// A request costs a name and a digest, so the window can be deep: a file at its front that
// takes long (a worker paused by the system, a large file) then holds up printing, not the
// other workers, which go on with the files behind it. 64 per job left a tree of small files
// and a few large ones mostly waiting behind the large ones; 1,024 keeps them busy. One job
// takes the whole cap: its lanes go on filling with the files behind a large one only while
// the window has room, and once it is full the large file is left alone on one chain (on a tree
// of 133,653 files, 1,024 took a sixth longer than 8,192 or more). The cap bounds memory (about
// 350 bytes a request, 11 MiB in all).
constexpr std::size_t kWindowPerJob = 1024;
constexpr std::size_t kMaxWindow = 32768;
// Files handed to the workers at once.
constexpr std::size_t kBatch = 32;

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

// Address space left free after a worker starts, for what this thread still allocates (lines,
// names, the window): a worker that would leave less than this is not started, so that under a
// limit the run with workers fails no sooner than the run without.
constexpr std::size_t kHeadroomBytes = std::size_t{8} << 20;

bool has_headroom() {
    void* probe = mmap(nullptr, kHeadroomBytes, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) return false;
    munmap(probe, kHeadroomBytes);
    return true;
}

}  // namespace

OrderedHasher::OrderedHasher(unsigned jobs, Progress& progress)
    : progress_(progress),
      // Workers share the room, a file each at least; a run asked for more than one job still
      // hashes the way such a run does, on workers, where the room is for one file.
      jobs_(jobs <= 1 ? 1u
                      : static_cast<unsigned>(std::clamp<std::size_t>(
                            jobs, 2, std::max<std::size_t>(2, descriptors_.room())))),
      worker_lanes_(std::max<std::size_t>(1, descriptors_.room() / jobs_)),
      window_limit_(jobs_ == 1 ? kMaxWindow : std::min(kWindowPerJob * jobs_, kMaxWindow)),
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
    }
    work_ready_.notify_all();
    for (const auto& worker : workers_)
        pthread_join(worker->thread, nullptr);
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
    request->on_turn = std::move(on_turn);
    submit(std::move(request));
}

void OrderedHasher::compute(Request& request) {
    // Read, not mapped: this serves standard input and pipes, and files for which a mapping does
    // not pay.
    const bool is_stdin = request.name == "-";
    int fd = 0;
    if (!is_stdin) {
        auto opened = descriptors_.open(request.name.c_str(), lanes_.busy_lanes());
        while (opened.own_full) {
            own_round();
            opened = descriptors_.open(request.name.c_str(), lanes_.busy_lanes());
        }
        if (opened.fd < 0) {
            request.result.error = opened.error;
            return;
        }
        fd = opened.fd;
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    request.result.error = digest_fd(fd, request.name, request.bits,
                                     progress_.enabled() ? regular_size(fd) : std::nullopt,
                                     lanes_.chain_buffer(), progress_, request.result.digest);
    if (!is_stdin) descriptors_.close(fd);
}

void OrderedHasher::compute_alone(Request& request) {
    add_to_own_lanes(request);
    while (request.in_own_lanes)
        own_round();
}

void OrderedHasher::add_to_own_lanes(Request& request) {
    for (;;) {
        const LaneHasher::Added added = lanes_.add(request.job(), true);
        if (added != LaneHasher::Added::kLater) {
            request.in_own_lanes = added == LaneHasher::Added::kInLane;
            return;
        }
        own_round();
        while (lanes_.free_lanes() == 0)
            own_round();
    }
}

void OrderedHasher::compute_in_turn(Request& request) {
    // The workers go on with what waits while this thread waits on the file.
    release_held();
    hand_over();
    compute(request);
    request.state = State::kDone;
}

void OrderedHasher::own_round() {
    lanes_.round([](void* tag) {
        auto* request = static_cast<Request*>(tag);
        request->in_own_lanes = false;
        request->state = State::kDone;
    });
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
        request->state = State::kDone;
    } else if (jobs_ == 1) {
        while (lanes_.free_lanes() == 0)
            own_round();
        add_to_own_lanes(*request);
        request->state = request->in_own_lanes ? State::kTaken : State::kDone;
    }
    while (window_.size() >= window_limit_)
        deliver_front(true);
    Request* queued = here || jobs_ == 1 ? nullptr : request.get();
    window_.push_back(std::move(request));
    if (queued != nullptr) {
        release_held();
        queued->state = State::kHeld;
        held_ = queued;
    }
    // Deliver what is ready, so that lines go out as soon as they exist.
    while (!window_.empty() && deliver_front(false)) {
    }
}

void OrderedHasher::release_held() {
    if (held_ == nullptr) return;
    held_->in_batch = true;
    batch_.push_back(held_);
    held_ = nullptr;
    if (batch_.size() >= kBatch) hand_over();
}

void OrderedHasher::hand_over() {
    if (batch_.empty()) return;
    {
        const std::lock_guard lock(mutex_);
        for (Request* request : batch_) {
            request->in_batch = false;
            request->state = State::kQueued;
            todo_.push_back(request);
        }
        for (std::size_t i = idle_; i < batch_.size(); ++i)
            start_worker_locked();
    }
    if (batch_.size() > 1) {
        work_ready_.notify_all();
    } else {
        work_ready_.notify_one();
    }
    batch_.clear();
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
    bool started = has_headroom() && pthread_attr_init(&attr) == 0;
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
    workers_.push_back(std::move(worker));  // reserved for jobs_ entries: cannot throw
}

bool OrderedHasher::deliver_front(bool wait) {
    Request& front = *window_.front();
    if (&front == held_) {
        if (!wait) return false;
        // Everything before it is delivered: this thread has nothing better to do. With no
        // worker started, no other thread runs meanwhile, and mapping the file saves the copy.
        held_ = nullptr;
        if (workers_.empty()) {
            compute_alone(front);
        } else {
            compute(front);
        }
        front.state = State::kDone;
    } else if (front.in_batch && !wait) {
        return false;
    } else if (front.in_own_lanes) {
        if (!wait) return false;
        while (front.in_own_lanes)
            own_round();
    } else if (front.has_file) {
        if (wait) hand_over();
        std::unique_lock lock(mutex_);
        if (front.state != State::kDone && !wait) return false;
        waiting_ = true;
        work_done_.wait(lock, [&] { return front.state != State::kTaken; });
        waiting_ = false;
        if (front.state == State::kQueued) {
            // No worker has got to it, or the one that had it gave it back: it holds up every
            // later result, so hash it here rather than wait.
            todo_.erase(std::find(todo_.begin(), todo_.end(), &front));
            front.state = State::kTaken;
            lock.unlock();
            compute(front);
            lock.lock();
            front.state = State::kDone;
        }
        if (front.not_regular) {
            lock.unlock();
            compute_in_turn(front);
        }
    }
    if (front.has_file) {
        front.on_result(front.result);
    } else {
        front.on_turn();
    }
    window_.pop_front();
    return true;
}

void OrderedHasher::finish() {
    // Workers exist: the last file goes to them like the others, in parallel with the rest.
    if (held_ != nullptr && (alive_ > 0 || !batch_.empty())) release_held();
    hand_over();
    while (!window_.empty())
        deliver_front(true);
}

void* OrderedHasher::work(void* worker) {
    auto& self = *static_cast<Worker*>(worker);
    self.owner->work_loop(self);
    return nullptr;
}

void OrderedHasher::work_loop(Worker& worker) {
    LaneHasher& lanes = worker.lanes;
    Finished done;
    Request* taken[LaneHasher::kLanes];
    std::unique_lock lock(mutex_);
    for (;;) {
        mark_done_locked(done);
        if (lanes.idle()) {
            ++idle_;
            work_ready_.wait(lock, [&] { return stopping_ || !todo_.empty(); });
            --idle_;
        }
        if (stopping_) break;
        const std::size_t taken_count = take_share_locked(lanes.free_lanes(), taken);
        lock.unlock();
        std::size_t added = 0;
        try {
            for (; added < taken_count; ++added) {
                const LaneHasher::Added as = lanes.add(taken[added]->job(), false);
                if (as == LaneHasher::Added::kLater) break;
                if (as == LaneHasher::Added::kNotRegular) taken[added]->not_regular = true;
                if (as == LaneHasher::Added::kDone || as == LaneHasher::Added::kNotRegular)
                    done.add(taken[added]);
            }
            if (!lanes.idle())
                lanes.round([&](void* tag) { done.add(static_cast<Request*>(tag)); });
        } catch (...) {
            // Whatever failed here (memory, most likely) may not fail on the calling thread,
            // which will hash the files again: this worker gives back what it has not finished,
            // and ends.
            lock.lock();
            give_back_locked(lanes, {taken + added, taken_count - added}, done);
            return;
        }
        lock.lock();
        if (added < taken_count) {
            // The descriptor table was full: what found no lane waits again, in its order, for
            // this worker's next round or another's.
            for (std::size_t i = taken_count; i-- > added;) {
                taken[i]->state = State::kQueued;
                todo_.push_front(taken[i]);
            }
            if (waiting_) work_done_.notify_one();
        }
    }
    --alive_;
}

void OrderedHasher::mark_done_locked(Finished& done) {
    for (std::size_t i = 0; i < done.count; ++i)
        done.at[i]->state = State::kDone;
    if (done.count > 0 && waiting_) work_done_.notify_one();
    done.count = 0;
}

std::size_t OrderedHasher::take_share_locked(std::size_t free_lanes, Request** taken) {
    // Its share of what waits, in one hand-off, and no more than its free lanes: a worker that
    // took everything would hash alone what the others could share, a file far larger than the
    // rest holding up all it took.
    const std::size_t share = std::max<std::size_t>(1, todo_.size() / std::max(alive_, 1u));
    const std::size_t wanted = std::min(free_lanes, share);
    std::size_t count = 0;
    while (count < wanted && !todo_.empty()) {
        Request* request = todo_.front();
        todo_.pop_front();
        request->state = State::kTaken;
        taken[count++] = request;
    }
    return count;
}

void OrderedHasher::give_back_locked(LaneHasher& lanes, std::span<Request* const> not_added,
                                     Finished& done) {
    mark_done_locked(done);
    auto back = [&](Request* request) {
        request->state = State::kQueued;
        todo_.push_front(request);
    };
    lanes.abandon([&](void* tag) { back(static_cast<Request*>(tag)); });
    for (Request* request : not_added)
        back(request);
    refused_ = true;
    --alive_;
    work_done_.notify_one();
}

}  // namespace tarvelixsum
