// Hashes files on worker threads and hands the results back in the order they were asked for.
#include "ordered_hasher.h"

namespace tarvelixsum {

namespace {

// A request costs a name and a digest, so the window can be deep: a worker that the system
// pauses for a few time slices then holds up printing, not the other workers. With 4 per job
// such pauses halved the speed-up on a busy machine; 64 tolerates pauses of tens of ms.
constexpr std::size_t kWindowPerJob = 64;

}  // namespace

OrderedHasher::OrderedHasher(unsigned jobs, Progress& progress)
    : progress_(progress), window_limit_(kWindowPerJob * jobs) {
    if (jobs <= 1) return;
    workers_.reserve(jobs);
    for (unsigned i = 0; i < jobs; ++i)
        workers_.emplace_back([this] { work(); });
}

OrderedHasher::~OrderedHasher() {
    finish();
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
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

void OrderedHasher::compute(Request& request, std::span<std::uint8_t> buffer) {
    request.result.error =
        digest_file(request.name, request.bits, buffer, progress_, request.result.digest);
}

void OrderedHasher::submit(std::unique_ptr<Request> request) {
    // Standard input is read here, on the thread that also reads checksum files, so that its
    // readers take their turns in program order: the first "-" gets the data, later ones
    // the end of file.
    const bool here = workers_.empty() || !request->has_file || request->name == "-";
    if (here) {
        if (request->has_file) compute(*request, buffer_.span());
        request->done = true;
    }
    while (window_.size() >= window_limit_)
        deliver_front(true);
    Request* queued = here ? nullptr : request.get();
    window_.push_back(std::move(request));
    if (queued != nullptr) {
        {
            const std::lock_guard lock(mutex_);
            todo_.push_back(queued);
        }
        work_ready_.notify_one();
    }
    // Deliver what is ready, so that with one job every line goes out as soon as it exists.
    while (!window_.empty() && deliver_front(false)) {
    }
}

bool OrderedHasher::deliver_front(bool wait) {
    Request& front = *window_.front();
    {
        std::unique_lock lock(mutex_);
        if (!front.done && !wait) return false;
        work_done_.wait(lock, [&] { return front.done; });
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
    while (!window_.empty())
        deliver_front(true);
}

void OrderedHasher::work() {
    const ReadBuffer buffer;
    for (;;) {
        Request* request = nullptr;
        {
            std::unique_lock lock(mutex_);
            work_ready_.wait(lock, [&] { return stopping_ || !todo_.empty(); });
            if (todo_.empty()) return;
            request = todo_.front();
            todo_.pop_front();
        }
        compute(*request, buffer.span());
        {
            const std::lock_guard lock(mutex_);
            request->done = true;
        }
        work_done_.notify_one();
    }
}

}  // namespace tarvelixsum
