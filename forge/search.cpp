// The one exhaustive search of the attacks: the word that walking back a 224-bit digest leaves
// unknown. Every candidate is independent, so the loop runs in vector lanes on every processor
// available; the wider instruction sets only behind a run-time check.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "forge.h"
#include "tarvelix_internal.h"

#if defined(__linux__)
#include <sched.h>
#endif

namespace tarvelix::forge {

namespace {

constexpr std::uint32_t kLanes = 1024;

// Candidates base .. base + kLanes - 1, one MixWord step of all of them at a time: the lanes
// are independent, so the steps of different vectors overlap instead of waiting on each other.
// A match is looked for only at the end, so that the loops have no branch.
#define TARVELIX_SEARCH_KERNEL(name, attributes)                                        \
    attributes void name(std::uint32_t base, const std::uint32_t* w, std::uint32_t key, \
                         std::vector<std::uint32_t>& hits) {                            \
        alignas(64) std::uint32_t z[kLanes];                                            \
        for (std::uint32_t i = 0; i < kLanes; ++i)                                      \
            z[i] = MixWord((base + i) ^ w[6]);                                          \
        for (int k = 1; k < 7; ++k) {                                                   \
            const std::uint32_t word = w[k];                                            \
            for (std::uint32_t i = 0; i < kLanes; ++i)                                  \
                z[i] = MixWord(word ^ z[i]);                                            \
        }                                                                               \
        std::uint32_t found = 0;                                                        \
        for (std::uint32_t i = 0; i < kLanes; ++i)                                      \
            found |= static_cast<std::uint32_t>(((base + i) ^ z[i]) == key);            \
        if (found == 0) return;                                                         \
        for (std::uint32_t i = 0; i < kLanes; ++i)                                      \
            if (((base + i) ^ z[i]) == key) hits.push_back(base + i);                   \
    }

TARVELIX_SEARCH_KERNEL(search_lanes_generic, )
#if defined(__x86_64__)
TARVELIX_SEARCH_KERNEL(search_lanes_avx2, __attribute__((target("avx2"))))
TARVELIX_SEARCH_KERNEL(search_lanes_avx512, __attribute__((target("avx512f,avx512bw,avx512vl"))))
#endif

using Kernel = void (*)(std::uint32_t, const std::uint32_t*, std::uint32_t,
                        std::vector<std::uint32_t>&);

Kernel widest_kernel() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl"))
        return search_lanes_avx512;
    if (__builtin_cpu_supports("avx2")) return search_lanes_avx2;
#endif
    return search_lanes_generic;
}

unsigned processors() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

std::vector<std::uint32_t> search_lost_word(const std::uint32_t words[7], std::uint32_t key,
                                            unsigned threads) {
    if (threads == 0) threads = processors();
    const Kernel kernel = widest_kernel();
    // Handed out in slices, so threads that get less of a shared machine simply take fewer.
    constexpr std::uint64_t kSlice = std::uint64_t{1} << 22;
    constexpr std::uint64_t kAll = std::uint64_t{1} << 32;
    std::atomic<std::uint64_t> next{0};
    std::mutex lock;
    std::vector<std::uint32_t> hits;
    auto work = [&] {
        std::vector<std::uint32_t> mine;
        for (;;) {
            const std::uint64_t start = next.fetch_add(kSlice);
            if (start >= kAll) break;
            for (std::uint64_t base = start; base < start + kSlice; base += kLanes)
                kernel(static_cast<std::uint32_t>(base), words, key, mine);
        }
        const std::lock_guard<std::mutex> guard(lock);
        hits.insert(hits.end(), mine.begin(), mine.end());
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (auto& thread : pool)
        thread.join();
    std::sort(hits.begin(), hits.end());
    return hits;
}

}  // namespace tarvelix::forge
