// SPDX-License-Identifier: MIT
// Time of each attack by message size, beside the time to hash the same message: the forger
// reads the message once through the core's chain, then works on its last words only.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_support.h"
#include "forge.h"
#include "tarvelix.h"

namespace {

using namespace tarvelix::forge;

constexpr std::size_t kSizes[] = {64, 4096, std::size_t{1} << 20};

// A message of this many bytes, seeded by its size.
std::vector<std::uint8_t> message_of(std::size_t bytes) {
    return tarvelix::bench::random_bytes(bytes, static_cast<std::uint32_t>(bytes));
}

std::vector<std::uint8_t> digest(const std::vector<std::uint8_t>& message, int bits) {
    tarvelix::HashState state;
    tarvelix::Init(&state, bits);
    tarvelix::Update(&state, message.data(), static_cast<std::uint32_t>(8 * message.size()));
    std::vector<std::uint8_t> out(static_cast<std::size_t>(bits / 8));
    tarvelix::Final(&state, out.data());
    return out;
}

MessageTail scan(const std::vector<std::uint8_t>& message) {
    TailScanner scanner;
    scanner.feed(message);
    return scanner.finish();
}

void hash(benchmark::State& state, int bits, std::size_t bytes) {
    const auto message = message_of(bytes);
    for (auto _ : state)
        benchmark::DoNotOptimize(digest(message, bits));
}

// The message scanned, a bit flipped near its end and the chain rejoined.
void second(benchmark::State& state, int bits, std::size_t bytes) {
    const auto message = message_of(bytes);
    for (auto _ : state) {
        MessageTail tail = scan(message);
        benchmark::DoNotOptimize(second_preimage(tail, bits));
    }
}

// From the digest alone: the closing rounds walked back, then a message of that length built.
void pre(benchmark::State& state, int bits, std::size_t bytes) {
    const auto d = digest(message_of(bytes), bits);
    for (auto _ : state) {
        const Recovery recovery = recover(d, bits);
        benchmark::DoNotOptimize(preimage(*recovery.end, bits));
    }
}

// The prefix scanned, then two different endings that rejoin.
void collision(benchmark::State& state, int bits, std::size_t bytes) {
    const auto message = message_of(bytes);
    for (auto _ : state)
        benchmark::DoNotOptimize(collide(scan(message)));
    state.SetLabel(std::to_string(bits) + " bits: the same pair collides at all four");
}

// The 224-bit preimage of a message of 2^32 bits or more: the 2^32 search over the lost word,
// on every processor available.
void search(benchmark::State& state) {
    const auto d = digest_of(ChainEnd{0x01234567u, (std::uint64_t{1} << 32) + 8}, 224);
    for (auto _ : state) {
        const Recovery recovery = recover(d, 224);
        benchmark::DoNotOptimize(preimage(*recovery.end, 224));
    }
}

// Built by appending: concatenating temporaries trips a false -Wrestrict in GCC 12.
std::string name_of(const char* operation, int bits, std::size_t bytes) {
    std::string name = operation;
    name += '/';
    name += std::to_string(bits);
    name += '/';
    name += std::to_string(bytes);
    return name;
}

}  // namespace

int main(int argc, char** argv) {
    for (const int bits : tarvelix::kDigestLengths) {
        for (const std::size_t bytes : kSizes) {
            benchmark::RegisterBenchmark(name_of("hash", bits, bytes).c_str(), hash, bits, bytes)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(name_of("second_preimage", bits, bytes).c_str(), second,
                                         bits, bytes)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(name_of("preimage", bits, bytes).c_str(), pre, bits, bytes)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(name_of("collide", bits, bytes).c_str(), collision, bits,
                                         bytes)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::RegisterBenchmark("preimage_224_search", search)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
