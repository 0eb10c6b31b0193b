// SPDX-License-Identifier: MIT
// Helpers shared by the benchmarks: the time-stamp counter and the counters every throughput
// benchmark reports.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace tarvelix::bench {

// Ticks of the time-stamp counter: constant-rate on current processors, so under turbo it runs
// slower than the core clock. Zero where there is none, and the cycle counters read zero.
inline std::uint64_t ticks() {
#if defined(__x86_64__)
    return __rdtsc();
#else
    return 0;
#endif
}

// Cycles per byte and per 32-bit word, and MB/s, of a run that started at start and hashed
// bytes_per_iteration bytes in each iteration.
inline void count_cycles(benchmark::State& state, std::uint64_t start, double bytes_per_iteration) {
    const auto cycles = static_cast<double>(ticks() - start);
    const double total = static_cast<double>(state.iterations()) * bytes_per_iteration;
    state.counters["cycles/byte"] = cycles / total;
    state.counters["cycles/word"] = 4 * cycles / total;
    state.counters["MB/s"] = benchmark::Counter(total / 1e6, benchmark::Counter::kIsRate);
}

// count pseudo-random bytes, the same for the same seed in every run.
inline std::vector<std::uint8_t> random_bytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> bytes(count);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(rng());
    return bytes;
}

}  // namespace tarvelix::bench
