// SPDX-License-Identifier: MIT
// Chooses the compression backends for this processor, one chain and many lanes, once: the one
// place that knows what is built, what runs here and what the public operations use.
#include "tarvelix_internal.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif
#if defined(TARVELIX_NEON_LANES) && defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace tarvelix {

namespace {

struct VectorFeatures {
    bool avx2 = false;
    bool avx2_gfni = false;
    bool avx512 = false;
    bool neon = false;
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
    features.avx2 = (state & kYmm) == kYmm && (ebx & bit_AVX2) != 0;
    features.avx2_gfni = features.avx2 && gfni;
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
#if defined(TARVELIX_NEON_LANES)
#if defined(__linux__)
    // The kernel's account of the processor; it saves the vector registers wherever it says so.
    processor.vector.neon = (getauxval(AT_HWCAP) & HWCAP_ASIMD) != 0;
#else
    processor.vector.neon = true;  // part of the AArch64 ABI the compiler targets
#endif
#endif
    return processor;
}

// The whole dispatch answer: what is built, what runs, what is offered and chosen.
struct Dispatch {
    Built<Backend> built[3];
    std::size_t built_count = 0;
    Backend offered[3];
    std::size_t offered_count = 0;
    Built<LaneBackend> built_lanes[5];
    std::size_t built_lanes_count = 0;
    LaneBackend offered_lanes[5];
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

    // The portable lanes run the lane loops on arrays of 16 words, which compilers turn into the
    // target's baseline vectors where it has any (SSE2 on every x86-64). On Zen 4, 64 lanes take
    // two thirds of one bit-deposit chain's time per word and a third of one table chain's; on
    // i686 without vectors three quarters of a table chain's. An array costs the same however
    // few of its lanes are in use: from 8 records on (about 10 on i686) they beat one table chain
    // each, from about 12 one bit-deposit chain each, so fewer run on the single chain.
    const bool single_is_portable =
        d.offered[d.offered_count - 1].compress_blocks == compress_blocks_portable;
    const LaneBackend portable{"portable", kPortableLanes, compress_lanes_portable,
                               finish_lanes_portable, single_is_portable ? 8u : 12u};
    const LaneBackend one_by_one{"one by one", kMaxLanes, compress_lanes_one_by_one, nullptr};
    // WebAssembly without SIMD is the exception: there the arrays stay scalar code under the
    // engine's compiler, and in Node 1,000 messages of 4 KiB went at 61 thousand a second in
    // the portable lanes against 126 thousand one by one.
#if defined(__wasm__) && !defined(__wasm_simd128__)
    add_lanes(d, portable, true);
    add_lanes(d, one_by_one, true);
#else
    add_lanes(d, one_by_one, true);
    add_lanes(d, portable, true);
#endif
#if defined(__x86_64__)
    // Without GFNI the moves inside each byte take five more instructions a step, and 32 lanes
    // still take a quarter or less of one bit-deposit chain's time per word (Zen 4, forced),
    // a margin no AVX2 processor's single chain makes up: offered wherever AVX2 runs, and
    // before the GFNI lanes, which are faster again.
    add_lanes(d, {"avx2-pshufb", kAvx2Lanes, compress_lanes_avx2_pshufb, finish_lanes_avx2_pshufb},
              processor.vector.avx2);
    add_lanes(d, {"avx2", kAvx2Lanes, compress_lanes_avx2, finish_lanes_avx2},
              processor.vector.avx2_gfni);
    add_lanes(d, {"avx512", kAvx512Lanes, compress_lanes_avx512, finish_lanes_avx512},
              processor.vector.avx512);
#endif
#if defined(TARVELIX_NEON_LANES)
    add_lanes(d, {"neon", kNeonLanes, compress_lanes_neon, finish_lanes_neon},
              processor.vector.neon);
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
