// SPDX-License-Identifier: MIT
// Speed of every compression backend: whole digests of the message sizes hash tables usually
// report, and the fixed cost of Final, in time-stamp-counter cycles and MB/s.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_support.h"
#include "tarvelix_internal.h"

namespace {

using tarvelix::Backend;
using tarvelix::HashState;
using tarvelix::bench::count_cycles;
using tarvelix::bench::ticks;

constexpr std::size_t kSizes[] = {8, 64, 576, 1536, 4096, std::size_t{1} << 20};

// A message of this many bytes, seeded by its size.
std::vector<std::uint8_t> message_of(std::size_t bytes) {
    return tarvelix::bench::random_bytes(bytes, static_cast<std::uint32_t>(bytes));
}

// Init, one Update with the whole message, Final: what a caller with the message in memory pays.
void digest(benchmark::State& state, const Backend* backend, int hashbitlen, std::size_t bytes) {
    const auto message = message_of(bytes);
    const auto bits = static_cast<std::uint32_t>(8 * bytes);
    HashState record;
    std::uint8_t out[64];
    const std::uint64_t start = ticks();
    for (auto _ : state) {
        tarvelix::Init(&record, hashbitlen);
        tarvelix::update_with(*backend, &record, message.data(), bits);
        tarvelix::final_with(*backend, &record, out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    count_cycles(state, start, static_cast<double>(bytes));
}

// Final alone on a record with a few bytes pending: the padding block, the length block and
// the ten closing compressions that every message pays once.
void final_cost(benchmark::State& state, const Backend* backend, int hashbitlen) {
    HashState fed;
    tarvelix::Init(&fed, hashbitlen);
    const auto message = message_of(3);
    tarvelix::update_with(*backend, &fed, message.data(), 24);
    std::uint8_t out[64];
    const std::uint64_t start = ticks();
    for (auto _ : state) {
        HashState record = fed;
        tarvelix::final_with(*backend, &record, out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.counters["cycles"] =
        static_cast<double>(ticks() - start) / static_cast<double>(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
    for (const Backend& backend : tarvelix::available_backends()) {
        const std::string name = backend.name;
        for (const int hashbitlen : tarvelix::kDigestLengths) {
            const std::string length = std::to_string(hashbitlen);
            for (const std::size_t bytes : kSizes)
                benchmark::RegisterBenchmark(
                    ("digest/" + name + "/" + length + "/" + std::to_string(bytes)).c_str(), digest,
                    &backend, hashbitlen, bytes);
            benchmark::RegisterBenchmark(("final/" + name + "/" + length).c_str(), final_cost,
                                         &backend, hashbitlen);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
