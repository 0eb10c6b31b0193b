// SPDX-License-Identifier: MIT
// Chooses the compression backends for this processor, one chain and many lanes, once: the one
// place that knows what is built, what runs here and what the public operations use.
#include "tarvelix_internal.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace tarvelix {

namespace {

struct VectorFeatures {
    bool avx2_gfni = false;
    bool avx512 = false;
};

#if defined(__x86_64__)
// BMI2 pays only where PDEP is a single fast instruction. AMD's Zen 1 and Zen 2 (families 0x17
// and Hygon's 0x18) microcode it at 18 cycles or more, slower than the portable tables.
bool has_fast_pdep() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0 || (ebx & bit_BMI2) == 0) return false;
    unsigned max_leaf = 0, vendor_b = 0, vendor_c = 0, vendor_d = 0;
    __get_cpuid(0, &max_leaf, &vendor_b, &vendor_c, &vendor_d);
    // "AuthenticAMD" and "HygonGenuine", by their first four letters.
    const bool amd_like = vendor_b == 0x68747541u || vendor_b == 0x6F677948u;
    if (!amd_like) return true;
    __get_cpuid(1, &eax, &ebx, &ecx, &edx);
    unsigned family = (eax >> 8) & 0xFu;
    if (family == 0xFu) family += (eax >> 20) & 0xFFu;
    return family >= 0x19u;
}

// The registers a vector instruction set uses are only usable when the system saves them on a
// task switch: XCR0 says which state it saves.
unsigned long long saved_state() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0) return 0;
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return static_cast<unsigned long long>(high) << 32 | low;
}

VectorFeatures vector_features() {
    VectorFeatures features;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return features;
    const unsigned long long state = saved_state();
    constexpr unsigned long long kYmm = 0x6;   // SSE and AVX state
    constexpr unsigned long long kZmm = 0xE6;  // and the mask, upper-ZMM and high-ZMM state
    const bool gfni = (ecx & bit_GFNI) != 0;
    features.avx2_gfni = (state & kYmm) == kYmm && (ebx & bit_AVX2) != 0 && gfni;
    features.avx512 = (state & kZmm) == kZmm && (ebx & bit_AVX512F) != 0 &&
                      (ebx & bit_AVX512BW) != 0 && (ebx & bit_AVX512VL) != 0 &&
                      (ecx & bit_AVX512VBMI) != 0 && (ecx & bit_AVX512VBMI2) != 0 && gfni;
    return features;
}
#endif

// What this processor runs, asked once.
struct Processor {
    bool bmi2 = false;
    bool fast_pdep = false;
    VectorFeatures vector;
};

Processor ask_processor() {
    Processor processor;
#if defined(__x86_64__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    processor.bmi2 = __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & bit_BMI2) != 0;
    processor.fast_pdep = has_fast_pdep();
    processor.vector = vector_features();
#endif
    return processor;
}

// The whole dispatch answer: what is built, what runs, what is offered and chosen.
struct Dispatch {
    Built<Backend> built[3];
    std::size_t built_count = 0;
    Backend offered[3];
    std::size_t offered_count = 0;
    Built<LaneBackend> built_lanes[4];
    std::size_t built_lanes_count = 0;
    LaneBackend offered_lanes[4];
    std::size_t offered_lanes_count = 0;
};

void compress_lanes_one_by_one(HashState* const* states, const std::uint8_t* const* data,
                               std::size_t lane_count, std::size_t block_count) {
    const Backend& single = available_backends().back();
    for (std::size_t l = 0; l < lane_count; ++l)
        single.compress_blocks(states[l], data[l], block_count);
}

void add_backend(Dispatch& d, const Backend& backend, bool runs_here, bool offered) {
    d.built[d.built_count++] = {backend, runs_here};
    if (offered) d.offered[d.offered_count++] = backend;
}

void add_lanes(Dispatch& d, const LaneBackend& backend, bool runs_here) {
    d.built_lanes[d.built_lanes_count++] = {backend, runs_here};
    if (runs_here) d.offered_lanes[d.offered_lanes_count++] = backend;
}

Dispatch decide() {
    [[maybe_unused]] const Processor processor = ask_processor();
    Dispatch d;
    add_backend(d, {"reference", compress_blocks_reference}, true, true);
    add_backend(d, {"portable", compress_blocks_portable}, true, true);
#if defined(__x86_64__)
    // Run by the tests wherever the instructions exist, offered only where the deposit is fast.
    add_backend(d, {"bmi2", compress_blocks_bmi2}, processor.bmi2, processor.fast_pdep);
#endif

    // Four interleaved table chains beat one table chain but lose to one bit-deposit chain
    // (about 3.0 against 2.3 cycles a byte on Zen 4): where the single-chain choice is not the
    // portable backend, each record on its own chain comes after the portable lanes, otherwise
    // before them. The vector lanes beat both.
    const LaneBackend portable{"portable", kPortableLanes, compress_lanes_portable, nullptr};
    const LaneBackend one_by_one{"one by one", kMaxLanes, compress_lanes_one_by_one, nullptr};
    const bool single_is_portable =
        d.offered[d.offered_count - 1].compress_blocks == compress_blocks_portable;
    add_lanes(d, single_is_portable ? one_by_one : portable, true);
    add_lanes(d, single_is_portable ? portable : one_by_one, true);
#if defined(__x86_64__)
    add_lanes(d, {"avx2", kAvx2Lanes, compress_lanes_avx2, finish_lanes_avx2},
              processor.vector.avx2_gfni);
    add_lanes(d, {"avx512", kAvx512Lanes, compress_lanes_avx512, finish_lanes_avx512},
              processor.vector.avx512);
#endif
#if defined(__wasm_simd128__)
    // An engine runs a SIMD128 module only where it validates, so these lanes run wherever they
    // are built.
    add_lanes(d, {"wasm-simd128", kWasmSimdLanes, compress_lanes_wasm_simd, finish_lanes_wasm_simd},
              true);
#endif
    return d;
}

const Dispatch& dispatch() {
    // The one piece of global state: filled once, on first use, thread-safely by the language.
    static const Dispatch answer = decide();
    return answer;
}

}  // namespace

std::span<const Built<Backend>> built_backends() {
    return {dispatch().built, dispatch().built_count};
}

std::span<const Backend> available_backends() {
    return {dispatch().offered, dispatch().offered_count};
}

std::span<const Built<LaneBackend>> built_lane_backends() {
    return {dispatch().built_lanes, dispatch().built_lanes_count};
}

std::span<const LaneBackend> available_lane_backends() {
    return {dispatch().offered_lanes, dispatch().offered_lanes_count};
}

}  // namespace tarvelix
