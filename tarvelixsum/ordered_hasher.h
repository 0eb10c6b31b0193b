// Hashes files on worker threads and hands the results back in the order they were asked for.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "digest.h"
#include "progress.h"

namespace tarvelixsum {

// A read buffer left uninitialised: zeroing it would touch every page of it up front, though a
// small file only ever reaches the first few.
struct ReadBuffer {
    std::unique_ptr<std::uint8_t[]> bytes =
        std::make_unique_for_overwrite<std::uint8_t[]>(kReadBytes);
    std::span<std::uint8_t> span() const { return {bytes.get(), kReadBytes}; }
};

struct HashResult {
    int error = 0;  // errno of the failed open or read, or 0
    Digest digest;
};

class OrderedHasher {
  public:
    using OnResult = std::function<void(const HashResult&)>;
    using OnTurn = std::function<void()>;

    // With one job everything happens on the calling thread, strictly in order.
    OrderedHasher(unsigned jobs, Progress& progress);
    ~OrderedHasher();
    OrderedHasher(const OrderedHasher&) = delete;
    OrderedHasher& operator=(const OrderedHasher&) = delete;

    // Queues a file; on_result runs on this thread once every earlier request was delivered.
    // Blocks while the window of requests in flight is full, which bounds memory however many
    // files there are.
    void hash(std::string name, int bits, OnResult on_result);

    // Queues an action with no file, such as a message, in the same order.
    void then(OnTurn on_turn);

    // Delivers everything still in flight.
    void finish();

  private:
    struct Request {
        std::string name;
        int bits = 0;
        bool has_file = false;
        OnResult on_result;
        OnTurn on_turn;
        HashResult result;
        bool done = false;  // guarded by mutex_ while a worker may hold the request
    };

    void submit(std::unique_ptr<Request> request);
    void compute(Request& request, std::span<std::uint8_t> buffer);
    // Runs the oldest request's action; without wait, only if its file is done. Says whether it
    // ran.
    bool deliver_front(bool wait);
    void work();

    Progress& progress_;
    std::size_t window_limit_;
    std::deque<std::unique_ptr<Request>> window_;  // submission order; this thread only
    ReadBuffer buffer_;                            // for files read on this thread

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable work_done_;
    std::deque<Request*> todo_;
    bool stopping_ = false;
    std::vector<std::jthread> workers_;
};

}  // namespace tarvelixsum
