// Chooses the compression backend for this processor, once.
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

}  // namespace

std::span<const Backend> available_backends() {
    // The one piece of global state: filled once, on first use, thread-safely by the language.
    static const BackendList list = detect();
    return {list.backends, list.count};
}

}  // namespace tarvelix
