// SPDX-License-Identifier: MIT
// The one exhaustive search of the attacks: the word that walking back a 224-bit digest leaves
// unknown. Every candidate is independent, so the loop runs in vector lanes on every processor
// available; the wider instruction sets only behind a run-time check.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "forge.h"
#include "system.h"
#include "tarvelix_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>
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

#if defined(__x86_64__)
// GCC 12 warns inside its own AVX-512 headers, whose results start from an undefined vector.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define TARVELIX_GFNI __attribute__((target("avx512f,avx512bw,avx512vbmi,gfni")))

// The shuffle in five instructions instead of eighteen: output byte j interleaves the nibble at
// bit 4j of the low half with the one at bit 16 + 4j, so one multishift per half puts each
// nibble in the low bits of the byte where it is needed, and one affine map per half spreads it
// to the even or odd bits. The shuffle is linear, so shuffle(w ^ z) is shuffle(z) XORed with a
// constant, which the joining instruction takes as its third operand.
constexpr std::uint64_t kLowNibbles = 0x2C2824200C080400ull;
constexpr std::uint64_t kHighNibbles = 0x3C3834301C181410ull;
// gf2p8affine: output bit i is the parity of row byte 7 - i AND the input byte.
constexpr std::uint64_t spread_matrix(unsigned first_output_bit) {
    std::uint64_t matrix = 0;
    for (unsigned i = 0; i < 4; ++i)
        matrix |= std::uint64_t{1u << i} << 8 * (7 - (2 * i + first_output_bit));
    return matrix;
}

struct GfniConstants {
    __m512i low, high, even, odd, one, poly;
};

TARVELIX_GFNI inline __m512i mix_lanes(__m512i z, __m512i shuffled_word, const GfniConstants& c) {
    const __m512i a =
        _mm512_gf2p8affine_epi64_epi8(_mm512_multishift_epi64_epi8(c.low, z), c.even, 0);
    const __m512i b =
        _mm512_gf2p8affine_epi64_epi8(_mm512_multishift_epi64_epi8(c.high, z), c.odd, 0);
    const __m512i s = _mm512_ternarylogic_epi32(a, b, shuffled_word, 0x96);  // a ^ b ^ w
    const __m512i q = _mm512_mullo_epi32(s, _mm512_or_si512(_mm512_slli_epi32(s, 1), c.one));
    // (q SHL 1) ^ (poly where bit 31 of q is set)
    return _mm512_ternarylogic_epi32(_mm512_slli_epi32(q, 1), _mm512_srai_epi32(q, 31), c.poly,
                                     0x78);
}

// Four vectors of sixteen candidates at a time, so that the multiplies of one overlap the
// shuffles of the others.
TARVELIX_GFNI void search_lanes_gfni(std::uint32_t base, const std::uint32_t* w, std::uint32_t key,
                                     std::vector<std::uint32_t>& hits) {
    const GfniConstants c{_mm512_set1_epi64(static_cast<long long>(kLowNibbles)),
                          _mm512_set1_epi64(static_cast<long long>(kHighNibbles)),
                          _mm512_set1_epi64(static_cast<long long>(spread_matrix(0))),
                          _mm512_set1_epi64(static_cast<long long>(spread_matrix(1))),
                          _mm512_set1_epi32(1),
                          _mm512_set1_epi32(static_cast<int>(kCrc32Poly))};
    __m512i shuffled[7];
    for (int k = 1; k < 7; ++k)
        shuffled[k] = _mm512_set1_epi32(static_cast<int>(shuffle(w[k])));
    // The first step shuffles u ^ w[6]: the candidates are the lane numbers plus base.
    const __m512i first_word = _mm512_set1_epi32(static_cast<int>(shuffle(w[6])));
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i keys = _mm512_set1_epi32(static_cast<int>(key));
    __mmask16 found = 0;
    for (std::uint32_t v = 0; v < kLanes; v += 64) {
        __m512i u[4], z[4];
        for (int j = 0; j < 4; ++j) {
            u[j] = _mm512_add_epi32(
                _mm512_set1_epi32(static_cast<int>(base + v + 16u * static_cast<unsigned>(j))),
                lanes);
            z[j] = mix_lanes(u[j], first_word, c);
        }
        for (int k = 1; k < 7; ++k)
            for (int j = 0; j < 4; ++j)
                z[j] = mix_lanes(z[j], shuffled[k], c);
        for (int j = 0; j < 4; ++j)
            found |= _mm512_cmpeq_epi32_mask(_mm512_xor_si512(u[j], z[j]), keys);
    }
    if (found == 0) return;
    search_lanes_generic(base, w, key, hits);
}
#pragma GCC diagnostic pop
#endif

using Kernel = void (*)(std::uint32_t, const std::uint32_t*, std::uint32_t,
                        std::vector<std::uint32_t>&);

// Each kernel beside the core's lane backend whose instructions it uses (a subset of them, or
// all), widest first: the core's dispatch says which runs here, so the forge asks no processor
// of its own, and TARVELIX_BACKENDS narrows the search as it narrows the core.
Kernel widest_kernel() {
#if defined(__x86_64__)
    // AVX-512 without the byte instructions of the core's 512-bit lanes (Skylake-SP, Cascade
    // Lake): the search needs only word operations, so it still runs 16 candidates a vector.
    const auto avx512_words = [](const Processor& p) {
        const char* narrowed = std::getenv("TARVELIX_BACKENDS");
        return p.zmm_saved && p.avx512f && p.avx512bw && p.avx512vl &&
               (narrowed == nullptr || names_backend(narrowed, "avx512"));
    };
#endif
    const struct {
        const char* backend;
        ProcessorTest also;
        Kernel kernel;
    } kernels[] = {
#if defined(__x86_64__)
        {"avx512", everywhere, search_lanes_gfni},
        {"avx2-pshufb", avx512_words, search_lanes_avx512},
        {"avx2-pshufb", everywhere, search_lanes_avx2},
#endif
        {"portable", everywhere, search_lanes_generic},
    };
    for (const auto& [backend, also, kernel] : kernels)
        for (const auto& [lanes, runs_here] : built_lane_backends())
            if (runs_here && std::string_view(lanes.name) == backend && also(this_processor()))
                return kernel;
    return search_lanes_generic;
}

}  // namespace

std::vector<std::uint32_t> search_lost_word(const std::uint32_t words[7], std::uint32_t key,
                                            unsigned threads, std::uint64_t begin,
                                            std::uint64_t end) {
    if (threads == 0) threads = system::processors_available();
    const Kernel kernel = widest_kernel();
    // Handed out in slices, so threads that get less of a shared machine simply take fewer.
    constexpr std::uint64_t kSlice = std::uint64_t{1} << 22;
    begin = begin / kLanes * kLanes;
    std::atomic<std::uint64_t> next{begin};
    std::mutex lock;
    std::vector<std::uint32_t> hits;
    auto work = [&] {
        std::vector<std::uint32_t> mine;
        for (;;) {
            const std::uint64_t start = next.fetch_add(kSlice);
            if (start >= end) break;
            for (std::uint64_t base = start; base < std::min(start + kSlice, end); base += kLanes)
                kernel(static_cast<std::uint32_t>(base), words, key, mine);
        }
        const std::lock_guard<std::mutex> guard(lock);
        for (const std::uint32_t u : mine)
            if (u >= begin && u < end) hits.push_back(u);
    };
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (unsigned t = 1; t < threads; ++t) {
        // A system at its limit of processes or of address space refuses a thread; the search
        // carries on with those it has, this one at least.
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (auto& thread : pool)
        thread.join();
    std::sort(hits.begin(), hits.end());
    return hits;
}

}  // namespace tarvelix::forge
