// SPDX-License-Identifier: MIT
// The AVX2 + GFNI lane backend for x86-64: the AVX2 lanes of lanes_avx2.h with the moves inside
// each byte done by one GF(2) affine transform. Only the functions marked TARVELIX_AVX2 use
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

TARVELIX_AVX2 void compress_lanes_avx2(HashState* const* states, const std::uint8_t* const* data,
                                       std::size_t lane_count, std::size_t block_count) {
    compress_lanes<Avx2<AffineBitMove>>(states, data, lane_count, block_count);
}

TARVELIX_AVX2 void finish_lanes_avx2(HashState* const* states, std::size_t lane_count) {
    finish_lanes<Avx2<AffineBitMove>>(states, lane_count);
}

}  // namespace tarvelix

#endif  // __x86_64__
