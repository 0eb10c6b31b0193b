// SPDX-License-Identifier: MIT
// The AVX2 lane backend for x86-64 processors without GFNI: the AVX2 lanes of lanes_avx2.h with
// the moves inside each byte done by two nibble look-ups. Only the functions marked
// TARVELIX_AVX2 use the instructions, so nothing here runs on a processor without them unless
// dispatch chose it.
#if defined(__x86_64__)

#include "tarvelix_internal.h"

#define TARVELIX_AVX2 __attribute__((target("avx2")))
#define TARVELIX_LANES_TARGET TARVELIX_AVX2
#include "lanes_avx2.h"

namespace tarvelix {

namespace {

// The eight bits of each byte through two 16-entry tables, one byte shuffle per nibble: the
// byte shuffle looks up each byte's low four bits in the 16 bytes of its 128-bit half.
struct NibbleBitMove {
    struct Constants {
        __m256i low_nibbles, low_table, high_table;
    };

    TARVELIX_AVX2 static Constants constants() {
        return {_mm256_set1_epi8(0x0F), table(kSpreadLowNibble), table(kSpreadHighNibble)};
    }

    TARVELIX_AVX2 static __m256i move(__m256i bytes, const Constants& c) {
        const __m256i low = _mm256_and_si256(bytes, c.low_nibbles);
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), c.low_nibbles);
        return _mm256_or_si256(_mm256_shuffle_epi8(c.low_table, low),
                               _mm256_shuffle_epi8(c.high_table, high));
    }
};

}  // namespace

// Without GFNI the moves inside each byte take five more instructions a step, which still
// leaves these lanes far ahead of any AVX2 processor's single chain: offered wherever AVX2 runs.
extern constinit const LaneBackend avx2_pshufb_lanes =
    lane_backend<Avx2<NibbleBitMove>>("avx2-pshufb", runs_avx2);

}  // namespace tarvelix

#else

#include "tarvelix_internal.h"

namespace tarvelix {
extern constinit const LaneBackend avx2_pshufb_lanes = not_built_lanes("avx2-pshufb");
}  // namespace tarvelix

#endif  // __x86_64__
