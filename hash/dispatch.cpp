// SPDX-License-Identifier: MIT
// Chooses the compression backends for this processor, one chain and many lanes, once: the one
// place that knows what is built, what runs here and what the public operations use. Each
// backend's file exports one descriptor; the two tables below list them, in order of preference.
#include <cstdlib>
#include <iterator>

#include "tarvelix_internal.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif
#if defined(__aarch64__) && defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

// Every backend, one line each, least preferred first: dispatch uses the last one that runs
// here and pays. Each names the descriptor its file exports; a backend that this target cannot
// build exports one too, with no functions, so the tables are the same everywhere.
// clang-format off
#define TARVELIX_BACKEND_TABLE(X) \
    X(reference_backend) \
    X(portable_backend) \
    X(bmi2_backend) \
    /* the most preferred above this line */
#define TARVELIX_LANE_BACKEND_TABLE(X) \
    X(one_by_one_lanes) \
    X(portable_lanes) \
    X(avx2_pshufb_lanes) \
    X(avx2_gfni_lanes) \
    X(avx512_lanes) \
    X(neon_lanes) \
    X(wasm_simd_lanes) \
    /* the most preferred above this line */
// clang-format on

namespace tarvelix {

#define TARVELIX_DECLARE_BACKEND(descriptor) extern const Backend descriptor;
#define TARVELIX_DECLARE_LANES(descriptor) extern const LaneBackend descriptor;
#define TARVELIX_ADDRESS_OF(descriptor) &descriptor,
TARVELIX_BACKEND_TABLE(TARVELIX_DECLARE_BACKEND)
TARVELIX_LANE_BACKEND_TABLE(TARVELIX_DECLARE_LANES)

namespace {

const Backend* const kBackends[] = {TARVELIX_BACKEND_TABLE(TARVELIX_ADDRESS_OF)};
const LaneBackend* const kLaneBackends[] = {TARVELIX_LANE_BACKEND_TABLE(TARVELIX_ADDRESS_OF)};

#if defined(__x86_64__)
// BMI2 pays only where PDEP is a single fast instruction. AMD's Zen 1 and Zen 2 (families 0x17
// and Hygon's 0x18) microcode it at 18 cycles or more, slower than the portable tables.
bool has_fast_pdep() {
    unsigned max_leaf = 0, vendor_b = 0, vendor_c = 0, vendor_d = 0;
    __get_cpuid(0, &max_leaf, &vendor_b, &vendor_c, &vendor_d);
    // "AuthenticAMD" and "HygonGenuine", by their first four letters.
    const bool amd_like = vendor_b == 0x68747541u || vendor_b == 0x6F677948u;
    if (!amd_like) return true;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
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
#endif

Processor ask_processor() {
    Processor p;
#if defined(__x86_64__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return p;
    p.bmi2 = (ebx & bit_BMI2) != 0;
    p.fast_pdep = p.bmi2 && has_fast_pdep();
    p.avx2 = (ebx & bit_AVX2) != 0;
    p.gfni = (ecx & bit_GFNI) != 0;
    p.avx512f = (ebx & bit_AVX512F) != 0;
    p.avx512bw = (ebx & bit_AVX512BW) != 0;
    p.avx512vl = (ebx & bit_AVX512VL) != 0;
    p.avx512vbmi = (ecx & bit_AVX512VBMI) != 0;
    p.avx512vbmi2 = (ecx & bit_AVX512VBMI2) != 0;
    const unsigned long long state = saved_state();
    constexpr unsigned long long kYmm = 0x6;   // SSE and AVX state
    constexpr unsigned long long kZmm = 0xE6;  // and the mask, upper-ZMM and high-ZMM state
    p.ymm_saved = (state & kYmm) == kYmm;
    p.zmm_saved = (state & kZmm) == kZmm;
#elif defined(__aarch64__) && defined(__linux__)
    // The kernel's account of the processor; it saves the vector registers wherever it says so.
    p.neon = (getauxval(AT_HWCAP) & HWCAP_ASIMD) != 0;
#elif defined(__aarch64__)
    p.neon = true;  // part of the AArch64 ABI the compiler targets
#endif
    return p;
}

// The whole dispatch answer: every backend with whether it runs here, and those offered.
struct Dispatch {
    Processor processor;
    Built<Backend> built[std::size(kBackends)];
    Backend offered[std::size(kBackends)];
    std::size_t offered_count = 0;
    Built<LaneBackend> built_lanes[std::size(kLaneBackends)];
    LaneBackend offered_lanes[std::size(kLaneBackends)];
    std::size_t offered_lanes_count = 0;
};

// A backend runs here when it is built, the processor runs it and, if TARVELIX_BACKENDS is set,
// the list names it. The reference and "one by one" are always there: the reference is what
// the known-answer checker compares against, and "one by one" is the single chain itself.
template <class Kind>
bool allowed(const Kind& backend, const Processor& processor, const char* narrowed,
             bool always_there) {
    if (backend.runs_here == nullptr || !backend.runs_here(processor)) return false;
    return narrowed == nullptr || always_there || names_backend(narrowed, backend.name);
}

Dispatch decide() {
    const Processor processor = ask_processor();
#if defined(__wasm__)
    const char* narrowed = nullptr;  // a module with no imports has no environment
#else
    const char* narrowed = std::getenv("TARVELIX_BACKENDS");
#endif
    Dispatch d;
    d.processor = processor;
    for (std::size_t i = 0; i < std::size(kBackends); ++i) {
        const Backend& backend = *kBackends[i];
        const bool runs = allowed(backend, processor, narrowed, i == 0);
        d.built[i] = {backend, runs};
        if (runs && backend.pays_here(processor)) d.offered[d.offered_count++] = backend;
    }
    for (std::size_t i = 0; i < std::size(kLaneBackends); ++i) {
        const LaneBackend& backend = *kLaneBackends[i];
        const bool runs = allowed(backend, processor, narrowed, i == 0);
        d.built_lanes[i] = {backend, runs};
        if (runs && backend.pays_here(processor))
            d.offered_lanes[d.offered_lanes_count++] = backend;
    }
    return d;
}

const Dispatch& dispatch() {
    // The one piece of global state: filled once, on first use, thread-safely by the language.
    static const Dispatch answer = decide();
    return answer;
}

void compress_lanes_one_by_one(HashState* const* states, const std::uint8_t* const* data,
                               std::size_t lane_count, std::size_t block_count) {
    const Backend& single = available_backends().back();
    for (std::size_t l = 0; l < lane_count; ++l)
        single.compress_blocks(states[l], data[l], block_count);
}

}  // namespace

extern const LaneBackend one_by_one_lanes = {"one by one", kMaxLanes, compress_lanes_one_by_one,
                                             nullptr};

bool names_backend(std::string_view list, std::string_view name) {
    if (name.empty()) return false;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (list.substr(0, comma) == name) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

const Processor& this_processor() {
    return dispatch().processor;
}

std::span<const Built<Backend>> built_backends() {
    return dispatch().built;
}

std::span<const Backend> available_backends() {
    return {dispatch().offered, dispatch().offered_count};
}

std::span<const Built<LaneBackend>> built_lane_backends() {
    return dispatch().built_lanes;
}

std::span<const LaneBackend> available_lane_backends() {
    return {dispatch().offered_lanes, dispatch().offered_lanes_count};
}

}  // namespace tarvelix
