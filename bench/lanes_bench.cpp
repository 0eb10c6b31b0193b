// Speed of the lane backends, many messages at once from separate buffers, against one chain;
// and of hash_many on many short messages against hashing them one by one. Time-stamp-counter
// cycles per byte and per 32-bit word over all lanes together.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tarvelix_internal.h"

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace {

using tarvelix::Backend;
using tarvelix::HashState;
using tarvelix::LaneBackend;

// Ticks of the time-stamp counter (constant-rate: under turbo it runs slower than the core
// clock). Zero where there is none, and the cycle counters read zero.
std::uint64_t ticks() {
#if defined(__x86_64__)
    return __rdtsc();
#else
    return 0;
#endif
}

std::vector<std::uint8_t> bytes_of(std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> bytes(count);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(rng());
    return bytes;
}

void count_cycles(benchmark::State& state, std::uint64_t start, double bytes_per_iteration) {
    const auto cycles = static_cast<double>(ticks() - start);
    const double total = static_cast<double>(state.iterations()) * bytes_per_iteration;
    state.counters["cycles/byte"] = cycles / total;
    state.counters["cycles/word"] = 4 * cycles / total;
    state.counters["MB/s"] = benchmark::Counter(total / 1e6, benchmark::Counter::kIsRate);
}

// lane_count messages of bytes bytes each, every one in a buffer of its own, advanced by their
// whole blocks in one call: the compression alone, as a tool with many files in flight runs it.
void lanes(benchmark::State& state, const LaneBackend* backend, std::size_t lane_count,
           std::size_t bytes) {
    constexpr int kBits = 512;
    const std::size_t blocks = bytes / (kBits / 8);
    std::vector<std::vector<std::uint8_t>> buffers;
    std::vector<HashState> records(lane_count);
    std::vector<HashState*> states;
    std::vector<const std::uint8_t*> data;
    for (std::size_t l = 0; l < lane_count; ++l) {
        buffers.push_back(bytes_of(bytes, static_cast<std::uint32_t>(l)));
        tarvelix::Init(&records[l], kBits);
        states.push_back(&records[l]);
        data.push_back(buffers[l].data());
    }
    const std::uint64_t start = ticks();
    for (auto _ : state) {
        backend->compress_lanes(states.data(), data.data(), lane_count, blocks);
        benchmark::ClobberMemory();
    }
    count_cycles(state, start, static_cast<double>(lane_count * bytes));
}

// The same messages one after another on one chain.
void one_chain(benchmark::State& state, const Backend* backend, std::size_t bytes) {
    constexpr int kBits = 512;
    const auto buffer = bytes_of(bytes, 0);
    HashState record;
    tarvelix::Init(&record, kBits);
    const std::uint64_t start = ticks();
    for (auto _ : state) {
        backend->compress_blocks(&record, buffer.data(), bytes / (kBits / 8));
        benchmark::ClobberMemory();
    }
    count_cycles(state, start, static_cast<double>(bytes));
}

// count whole digests of messages of bytes bytes: in lanes with hash_many, or one by one with
// Init, Update and Final on the given single-chain backend.
struct Messages {
    std::vector<std::vector<std::uint8_t>> buffers;
    std::vector<std::span<const std::uint8_t>> spans;
    std::vector<std::uint8_t> digests;
    Messages(int hashbitlen, std::size_t count, std::size_t bytes) {
        for (std::size_t i = 0; i < count; ++i)
            buffers.push_back(bytes_of(bytes, static_cast<std::uint32_t>(i)));
        spans.assign(buffers.begin(), buffers.end());
        digests.resize(count * static_cast<std::size_t>(hashbitlen / 8));
    }
};

void hash_many(benchmark::State& state, int hashbitlen, std::size_t count, std::size_t bytes) {
    Messages m(hashbitlen, count, bytes);
    const std::uint64_t start = ticks();
    for (auto _ : state) {
        tarvelix::hash_many(hashbitlen, m.spans, m.digests);
        benchmark::ClobberMemory();
    }
    count_cycles(state, start, static_cast<double>(count * bytes));
    state.counters["messages/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(count),
                           benchmark::Counter::kIsRate);
}

void one_by_one(benchmark::State& state, const Backend* backend, int hashbitlen, std::size_t count,
                std::size_t bytes) {
    Messages m(hashbitlen, count, bytes);
    const std::size_t digest_bytes = static_cast<std::size_t>(hashbitlen / 8);
    const std::uint64_t start = ticks();
    for (auto _ : state) {
        for (std::size_t i = 0; i < count; ++i) {
            HashState record;
            tarvelix::Init(&record, hashbitlen);
            tarvelix::update_with(*backend, &record, m.spans[i].data(),
                                  static_cast<std::uint32_t>(8 * bytes));
            tarvelix::final_with(*backend, &record, m.digests.data() + i * digest_bytes);
        }
        benchmark::ClobberMemory();
    }
    count_cycles(state, start, static_cast<double>(count * bytes));
    state.counters["messages/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(count),
                           benchmark::Counter::kIsRate);
}

constexpr std::size_t kSizes[] = {64, 1024, 16384, std::size_t{1} << 20};

}  // namespace

int main(int argc, char** argv) {
    for (const Backend& backend : tarvelix::available_backends())
        for (const std::size_t bytes : kSizes)
            benchmark::RegisterBenchmark(
                ("chain/" + std::string(backend.name) + "/" + std::to_string(bytes)).c_str(),
                one_chain, &backend, bytes);
    for (const LaneBackend& backend : tarvelix::available_lane_backends()) {
        const std::size_t most = backend.max_lanes;
        for (const std::size_t lane_count : {std::size_t{1}, most / 4, most / 2, most})
            for (const std::size_t bytes : kSizes) {
                if (lane_count == 0) continue;
                benchmark::RegisterBenchmark(
                    ("lanes/" + std::string(backend.name) + "/" + std::to_string(lane_count) + "/" +
                     std::to_string(bytes))
                        .c_str(),
                    lanes, &backend, lane_count, bytes);
            }
    }
    for (const int hashbitlen : {256, 512}) {
        const std::string length = std::to_string(hashbitlen);
        for (const std::size_t bytes : {std::size_t{64}, std::size_t{1024}}) {
            const std::string shape = length + "/10000x" + std::to_string(bytes);
            benchmark::RegisterBenchmark(("hash_many/" + shape).c_str(), hash_many, hashbitlen,
                                         std::size_t{10000}, bytes);
            for (const Backend& backend : tarvelix::available_backends())
                if (std::string(backend.name) != "reference")
                    benchmark::RegisterBenchmark(
                        ("one_by_one/" + std::string(backend.name) + "/" + shape).c_str(),
                        one_by_one, &backend, hashbitlen, std::size_t{10000}, bytes);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
