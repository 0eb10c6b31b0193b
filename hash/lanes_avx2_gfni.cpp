// SPDX-License-Identifier: MIT
// The AVX2 + GFNI lane backend for x86-64, avx2-gfni: the AVX2 lanes of lanes_avx2.h with the moves
// inside each byte done by one GF(2) affine transform. Only the functions marked TARVELIX_AVX2 use
// the instructions, so nothing here runs on a processor without them unless dispatch chose it.
#if defined(__x86_64__)

#include "tarvelix_internal.h"

#define TARVELIX_AVX2 __attribute__((target("avx2,gfni")))
#define TARVELIX_LANES_TARGET TARVELIX_AVX2
#include "lanes_avx2.h"

namespace tarvelix {

namespace {

// The eight bits of each byte through a fixed 8 x 8 bit matrix.
struct AffineBitMove {
    struct Constants {
        __m256i matrix;
    };

    TARVELIX_AVX2 static Constants constants() {
        return {_mm256_set1_epi64x(static_cast<long long>(interleave_nibbles_matrix()))};
    }

    TARVELIX_AVX2 static __m256i move(__m256i bytes, const Constants& c) {
        return _mm256_gf2p8affine_epi64_epi8(bytes, c.matrix, 0);
    }
};

}  // namespace

// Faster again than the nibble look-ups of avx2-pshufb, so after them in dispatch's order.
extern constinit const LaneBackend avx2_gfni_lanes = lane_backend<Avx2<AffineBitMove>>(
    "avx2-gfni", [](const Processor& p) { return runs_avx2(p) && p.gfni; });

}  // namespace tarvelix

#else

#include "tarvelix_internal.h"

namespace tarvelix {
extern constinit const LaneBackend avx2_gfni_lanes = not_built_lanes("avx2-gfni");
}  // namespace tarvelix

#endif  // __x86_64__
