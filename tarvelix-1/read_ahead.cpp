// SPDX-License-Identifier: MIT
#include "read_ahead.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace tarvelix1 {

namespace {

constexpr std::size_t kChunkBytes = 1024;

// The file is read by a thread of its own into a ring of buffers while the main thread hashes
// the ones before: the kernel's copy then runs beside the hashing instead of before it. A buffer
// is handed over whole; the hash of a message does not depend on how it is cut into Update
// calls. The reader runs ahead until the ring is full and then sleeps until half of it is free
// again: waking a sleeping thread is the dear part of a hand-over (on a virtual machine, an
// interrupt through the hypervisor), so it happens once per half ring, not once per buffer.
// When the hasher finds the ring empty and nobody reading (the reader woken but not yet given a
// processor, on a busy machine), it reads the next buffer itself rather than wait.
constexpr std::size_t kBuffers = 8;
constexpr std::size_t kBufferBytes = std::size_t{256} << 10;
constexpr std::size_t kRefill = kBuffers / 2;

// End of file is tested before each read, so a file whose size is a multiple of the chunk ends
// with an Update of 0 bits. A read error ends the loop too.
Outcome hash_in_chunks(std::FILE* file, tarvelix::HashState* state) {
    std::uint8_t chunk[kChunkBytes];
    while (!std::feof(file)) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        if (std::ferror(file)) return {true, tarvelix::HASH_SUCCESS};
        const int rc = tarvelix::Update(state, chunk, static_cast<std::uint32_t>(got * 8));
        if (rc != tarvelix::HASH_SUCCESS) return {false, rc};
    }
    return {};
}

// The ring the reading thread fills and the main thread empties, buffer by buffer in turn.
// Buffer number k (counting from the start of the file) lives in slot k % kBuffers. The stream
// belongs to whichever thread has set reading_, which only one can do at a time.
class ReadAhead {
  public:
    // Null when the buffers cannot be had; the caller then reads in chunks itself.
    static std::unique_ptr<ReadAhead> create(std::FILE* file) {
        std::unique_ptr<ReadAhead> ring(new (std::nothrow) ReadAhead(file));
        if (!ring || !ring->storage_) return nullptr;
        return ring;
    }

    ~ReadAhead() {
        if (reader_.joinable()) {
            {
                const std::lock_guard lock(mutex_);
                stopping_ = true;
            }
            changed_.notify_all();
            reader_.join();
        }
    }

    // Starts the reader; false if no thread could be made (nothing has been read then).
    bool start() {
        try {
            reader_ = std::thread([this] { read_ahead(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    Outcome hash_all(tarvelix::HashState* state) {
        for (std::size_t k = 0;; ++k) {
            {
                std::unique_lock lock(mutex_);
                while (filled_ <= k) {
                    if (!reading_ && !ended_) {
                        read_one(lock);
                        continue;
                    }
                    hasher_waiting_ = true;
                    changed_.wait(lock, [this, k] { return filled_ > k || !reading_; });
                    hasher_waiting_ = false;
                }
            }
            // Published under the lock, and no one writes it again until it is released.
            const Slot& slot = slots_[k % kBuffers];
            if (slot.read_error) return {true, tarvelix::HASH_SUCCESS};
            const int rc =
                tarvelix::Update(state, slot.data, static_cast<std::uint32_t>(slot.bytes * 8));
            if (rc != tarvelix::HASH_SUCCESS) return {false, rc};
            if (slot.last) return {};
            bool wake = false;
            {
                const std::lock_guard lock(mutex_);
                ++consumed_;
                wake = reader_waiting_ && free_slots() >= kRefill;
            }
            if (wake) changed_.notify_all();
        }
    }

  private:
    struct Slot {
        std::uint8_t* data = nullptr;
        std::size_t bytes = 0;
        bool last = false;        // end of file or a read error after this buffer's bytes
        bool read_error = false;  // the stream's error indicator was set by this read
    };

    explicit ReadAhead(std::FILE* file)
        : file_(file), storage_(new (std::nothrow) std::uint8_t[kBuffers * kBufferBytes]) {
        for (std::size_t i = 0; i < kBuffers && storage_; ++i)
            slots_[i].data = storage_.get() + i * kBufferBytes;
    }

    std::size_t free_slots() const { return kBuffers - (filled_ - consumed_); }

    // Reads the next buffer into its slot and publishes it. Called with the lock held, no one
    // reading, the file not ended and a slot free; the lock is let go during the read.
    void read_one(std::unique_lock<std::mutex>& lock) {
        reading_ = true;
        Slot& slot = slots_[filled_ % kBuffers];
        lock.unlock();
        slot.bytes = std::fread(slot.data, 1, kBufferBytes, file_);
        slot.read_error = std::ferror(file_) != 0;
        slot.last = slot.read_error || std::feof(file_) != 0;
        lock.lock();
        reading_ = false;
        ++filled_;
        ended_ = slot.last;
        if (hasher_waiting_ || reader_waiting_) changed_.notify_all();
    }

    void read_ahead() {
        std::unique_lock lock(mutex_);
        // After filling the ring, wait for half of it to be free.
        std::size_t wanted = 1;
        for (;;) {
            const auto can_read = [this, &wanted] {
                return stopping_ || ended_ || (!reading_ && free_slots() >= wanted);
            };
            if (!can_read()) {
                reader_waiting_ = true;
                changed_.wait(lock, can_read);
                reader_waiting_ = false;
            }
            if (stopping_ || ended_) return;
            read_one(lock);
            wanted = free_slots() == 0 ? kRefill : 1;
        }
    }

    std::FILE* file_;
    std::unique_ptr<std::uint8_t[]> storage_;
    Slot slots_[kBuffers];
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t filled_ = 0;    // buffers read and published, from the start of the file
    std::size_t consumed_ = 0;  // buffers hashed and given back
    bool reading_ = false;      // a thread is reading the stream
    bool ended_ = false;        // the last buffer has been published
    bool hasher_waiting_ = false;
    bool reader_waiting_ = false;
    bool stopping_ = false;
    std::thread reader_;
};

}  // namespace

Outcome hash_file(std::FILE* file, tarvelix::HashState* state) {
    if (const auto ring = ReadAhead::create(file)) {
        // Unbuffered: each read goes from the kernel straight into a buffer of the ring.
        std::setvbuf(file, nullptr, _IONBF, 0);
        if (ring->start()) return ring->hash_all(state);
        // The stream is still untouched: read it as before, through its own buffer.
    }
    return hash_in_chunks(file, state);
}

}  // namespace tarvelix1
