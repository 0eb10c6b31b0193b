// SPDX-License-Identifier: MIT
// Speed of the lane backends, many messages at once from separate buffers, against one chain;
// whole digests of many messages by size, in lanes and one by one; and hash_many on many short
// messages against hashing them one by one. Time-stamp-counter cycles per byte and per 32-bit
// word over all lanes together.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_support.h"
#include "tarvelix_internal.h"

namespace {

using tarvelix::Backend;
using tarvelix::HashState;
using tarvelix::LaneBackend;
using tarvelix::bench::count_cycles;
using tarvelix::bench::random_bytes;
using tarvelix::bench::ticks;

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
        buffers.push_back(random_bytes(bytes, static_cast<std::uint32_t>(l)));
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
    const auto buffer = random_bytes(bytes, 0);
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
            buffers.push_back(random_bytes(bytes, static_cast<std::uint32_t>(i)));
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

// Whole digests of kDigestCount messages of bytes bytes each, of 256 bits: with a lane backend
// through update_many and final_many, or (lanes null) one by one on a single-chain backend. What
// the plot of cycles per byte against message size shows.
constexpr std::size_t kDigestCount = 256;

void digests(benchmark::State& state, const LaneBackend* lanes, const Backend* single,
             std::size_t bytes) {
    constexpr int kBits = 256;
    Messages m(kBits, kDigestCount, bytes);
    std::vector<HashState> records(kDigestCount);
    std::vector<tarvelix::Feed> feeds(kDigestCount);
    std::vector<tarvelix::Finish> finishes(kDigestCount);
    const std::uint64_t start = ticks();
    for (auto _ : state) {
        for (std::size_t i = 0; i < kDigestCount; ++i) {
            tarvelix::Init(&records[i], kBits);
            if (lanes == nullptr) {
                tarvelix::update_with(*single, &records[i], m.spans[i].data(),
                                      static_cast<std::uint32_t>(8 * bytes));
                tarvelix::final_with(*single, &records[i], m.digests.data() + 32 * i);
            } else {
                feeds[i] = {&records[i], m.spans[i].data(), bytes};
                finishes[i] = {&records[i], m.digests.data() + 32 * i};
            }
        }
        if (lanes != nullptr) {
            tarvelix::update_many_with(*lanes, *single, feeds);
            tarvelix::final_many_with(*lanes, *single, finishes);
        }
        benchmark::ClobberMemory();
    }
    count_cycles(state, start, static_cast<double>(kDigestCount * bytes));
}

constexpr std::size_t kSizes[] = {64, 1024, 16384, std::size_t{1} << 20};
constexpr std::size_t kPlotSizes[] = {64, 256, 1024, 4096, 16384, 65536, std::size_t{1} << 18};

}  // namespace

int main(int argc, char** argv) {
    for (const Backend& backend : tarvelix::available_backends())
        for (const std::size_t bytes : kSizes)
            benchmark::RegisterBenchmark(
                ("chain/" + std::string(backend.name) + "/" + std::to_string(bytes)).c_str(),
                one_chain, &backend, bytes);
    // Every lane backend that runs here, offered or not, so that dispatch's order can be
    // checked against the figures.
    std::vector<const LaneBackend*> lane_backends;
    for (const auto& [backend, runs_here] : tarvelix::built_lane_backends())
        if (runs_here) lane_backends.push_back(&backend);
    for (const LaneBackend* backend_pointer : lane_backends) {
        const LaneBackend& backend = *backend_pointer;
        const std::size_t most = backend.max_lanes;
        std::vector<std::size_t> counts;
        for (const std::size_t count : {std::size_t{1}, most / 4, most / 2, most})
            if (count > 0 && (counts.empty() || counts.back() != count)) counts.push_back(count);
        for (const std::size_t lane_count : counts)
            for (const std::size_t bytes : kSizes) {
                benchmark::RegisterBenchmark(
                    ("lanes/" + std::string(backend.name) + "/" + std::to_string(lane_count) + "/" +
                     std::to_string(bytes))
                        .c_str(),
                    lanes, &backend, lane_count, bytes);
            }
    }
    const Backend& single = tarvelix::available_backends().back();
    for (const std::size_t bytes : kPlotSizes) {
        for (const Backend& backend : tarvelix::available_backends())
            benchmark::RegisterBenchmark(
                ("digests/" + std::string(backend.name) + "/" + std::to_string(bytes)).c_str(),
                digests, nullptr, &backend, bytes);
        for (const LaneBackend* backend : lane_backends)
            benchmark::RegisterBenchmark(
                ("digests/lanes-" + std::string(backend->name) + "/" + std::to_string(bytes))
                    .c_str(),
                digests, backend, &single, bytes);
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
