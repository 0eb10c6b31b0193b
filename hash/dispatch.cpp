// Chooses the compression backends for this processor, one chain and many lanes, once.
#include "tarvelix_internal.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace tarvelix {

namespace {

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

struct VectorFeatures {
    bool avx2_gfni = false;
    bool avx512 = false;
};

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

struct BackendList {
    Backend backends[3];
    std::size_t count;
};

BackendList detect() {
    BackendList list{
        {{"reference", compress_blocks_reference}, {"portable", compress_blocks_portable}}, 2};
#if defined(__x86_64__)
    if (has_fast_pdep()) list.backends[list.count++] = {"bmi2", compress_blocks_bmi2};
#endif
    return list;
}

struct LaneBackendList {
    LaneBackend backends[3];
    std::size_t count;
};

LaneBackendList detect_lanes() {
    LaneBackendList list{{{"portable", kPortableLanes, compress_lanes_portable, nullptr}}, 1};
#if defined(__x86_64__)
    const VectorFeatures features = vector_features();
    if (features.avx2_gfni)
        list.backends[list.count++] = {"avx2", kAvx2Lanes, compress_lanes_avx2, finish_lanes_avx2};
    if (features.avx512)
        list.backends[list.count++] = {"avx512", kAvx512Lanes, compress_lanes_avx512,
                                       finish_lanes_avx512};
#endif
    return list;
}

}  // namespace

std::span<const Backend> available_backends() {
    // The one piece of global state: filled once, on first use, thread-safely by the language.
    static const BackendList list = detect();
    return {list.backends, list.count};
}

std::span<const LaneBackend> available_lane_backends() {
    // Part of the one dispatch choice, made the same way.
    static const LaneBackendList list = detect_lanes();
    return {list.backends, list.count};
}

}  // namespace tarvelix
