// SPDX-License-Identifier: MIT
// Many threads hashing at once, each with its own record: the core shares nothing between
// records, and the backend choice holds up when the first calls to it race.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_helpers_internal.h"

namespace tarvelix::testing {
namespace {

struct Job {
    int hashbitlen;
    std::vector<std::uint8_t> message;
    std::uint32_t last_bits;        // 0, or the bits of a partial last byte
    std::vector<std::size_t> cuts;  // whole-byte call boundaries, ascending
};

// Fed call by call at the job's cuts, so the threads run Update's every path together.
std::string hash_job(const Job& job) {
    HashState state;
    std::uint8_t digest[64];
    if (Init(&state, job.hashbitlen) != HASH_SUCCESS) return "Init failed";
    const std::uint8_t* data = job.message.data();
    std::size_t at = 0;
    for (const std::size_t cut : job.cuts) {
        if (Update(&state, data + at, static_cast<std::uint32_t>(8 * (cut - at))) != HASH_SUCCESS)
            return "Update failed";
        at = cut;
    }
    const std::uint32_t drop = job.last_bits == 0 ? 0 : 8 - job.last_bits;
    const auto bits = static_cast<std::uint32_t>(8 * (job.message.size() - at)) - drop;
    if (Update(&state, data + at, bits) != HASH_SUCCESS) return "Update failed";
    if (Final(&state, digest) != HASH_SUCCESS) return "Final failed";
    return hex({digest, static_cast<std::size_t>(job.hashbitlen / 8)});
}

std::vector<Job> make_jobs(std::mt19937& rng, std::size_t count) {
    std::vector<Job> jobs;
    for (std::size_t i = 0; i < count; ++i) {
        Job job{kDigestLengths[rng() % 4], random_bytes(rng, rng() % 5000), 0, {}};
        if (!job.message.empty() && rng() % 2 != 0) job.last_bits = 1 + random_word(rng) % 7;
        // A partial last byte comes in the last call, so no cut may reach the end.
        const std::size_t range = job.message.size() + (job.last_bits == 0 ? 1 : 0);
        for (std::size_t c = rng() % 5; c > 0 && range > 0; --c)
            job.cuts.push_back(rng() % range);
        std::sort(job.cuts.begin(), job.cuts.end());
        jobs.push_back(std::move(job));
    }
    return jobs;
}

TEST(Concurrency, ThreadsHashingAtOnceAgreeWithOneThread) {
    constexpr std::size_t kThreads = 16;
    constexpr std::size_t kJobsPerThread = 40;
    std::mt19937 rng(2024);
    std::vector<std::vector<Job>> work;
    for (std::size_t t = 0; t < kThreads; ++t)
        work.push_back(make_jobs(rng, kJobsPerThread));

    // Nothing is hashed before the threads are released together, so the process's first
    // calls into the backend choice race one another.
    std::vector<std::vector<std::string>> got(kThreads, std::vector<std::string>(kJobsPerThread));
    std::latch start(kThreads);
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                for (std::size_t j = 0; j < kJobsPerThread; ++j)
                    got[t][j] = hash_job(work[t][j]);
            });
        }
    }

    for (std::size_t t = 0; t < kThreads; ++t) {
        for (std::size_t j = 0; j < kJobsPerThread; ++j) {
            const Job& job = work[t][j];
            // One thread, one call: the digest the parallel run must have found.
            ASSERT_EQ(got[t][j], digest_hex(job.hashbitlen, job.message,
                                            static_cast<std::uint32_t>(8 * job.message.size()) -
                                                (job.last_bits == 0 ? 0 : 8 - job.last_bits)))
                << "thread " << t << ", job " << j;
        }
    }
}

}  // namespace
}  // namespace tarvelix::testing
