// The AVX2 + GFNI lane backend for x86-64: eight independent chains in each 256-bit register, up
// to four registers in flight. Only the functions marked TARVELIX_AVX2 use the instructions, so
// nothing here runs on a processor without them unless dispatch chose it.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#include "tarvelix_internal.h"

#define TARVELIX_AVX2 __attribute__((target("avx2,gfni")))

namespace tarvelix {

namespace {

constexpr std::size_t kWordsPerRegister = 8;
constexpr std::size_t kRegisters = kAvx2Lanes / kWordsPerRegister;

// Row 7 - i of the matrix selects the input bit that output bit i takes: low nibble to the even
// positions, high nibble to the odd ones.
constexpr std::uint64_t interleave_nibbles_matrix() {
    std::uint64_t matrix = 0;
    for (unsigned i = 0; i < 8; ++i) {
        const unsigned source = i % 2 == 0 ? i / 2 : 4 + i / 2;
        matrix |= std::uint64_t{1} << source << (8 * (7 - i));
    }
    return matrix;
}

struct Constants {
    __m256i poly, one, middle_nibbles, swap_middle_bytes, interleave, byte_swap;
};

TARVELIX_AVX2 inline Constants constants() {
    Constants c;
    c.poly = _mm256_set1_epi32(static_cast<int>(kCrc32Poly));
    c.one = _mm256_set1_epi32(1);
    c.middle_nibbles = _mm256_set1_epi32(0x00F000F0);
    c.swap_middle_bytes = _mm256_set_epi8(15, 13, 14, 12, 11, 9, 10, 8, 7, 5, 6, 4, 3, 1, 2, 0,  //
                                          15, 13, 14, 12, 11, 9, 10, 8, 7, 5, 6, 4, 3, 1, 2, 0);
    c.interleave = _mm256_set1_epi64x(static_cast<long long>(interleave_nibbles_matrix()));
    // The message words are big-endian.
    c.byte_swap = _mm256_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3,  //
                                  12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    return c;
}

TARVELIX_AVX2 inline __m256i load(const std::uint32_t* p) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

TARVELIX_AVX2 inline void store(std::uint32_t* p, __m256i v) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
}

TARVELIX_AVX2 inline __m256i double_crc32(__m256i q, const Constants& c) {
    const __m256i top = _mm256_and_si256(_mm256_srai_epi32(q, 31), c.poly);
    return _mm256_xor_si256(_mm256_add_epi32(q, q), top);
}

// The chain is carried per lane as the chaining word itself, so that every step's result is
// an output word. The shuffle's first round swaps the middle bytes (a byte shuffle), its second
// the middle nibbles of each half (a delta swap), and its last two only move bits inside each
// byte: one affine transform over GF(2) with a fixed bit matrix.
TARVELIX_AVX2 inline __m256i step(__m256i chain, __m256i w, const Constants& c) {
    const __m256i x = _mm256_xor_si256(chain, w);
    __m256i y = _mm256_shuffle_epi8(x, c.swap_middle_bytes);
    const __m256i delta =
        _mm256_and_si256(_mm256_xor_si256(_mm256_srli_epi32(y, 4), y), c.middle_nibbles);
    y = _mm256_xor_si256(y, _mm256_xor_si256(delta, _mm256_slli_epi32(delta, 4)));
    const __m256i s = _mm256_gf2p8affine_epi64_epi8(y, c.interleave, 0);
    return double_crc32(_mm256_mullo_epi32(s, _mm256_or_si256(_mm256_add_epi32(s, s), c.one)), c);
}

// rows[i] holds 8 words of lane i; afterwards rows[j] holds word j of the 8 lanes.
TARVELIX_AVX2 inline void transpose(__m256i rows[8]) {
    __m256i a[8], b[8];
    for (int i = 0; i < 4; ++i) {
        a[2 * i] = _mm256_unpacklo_epi32(rows[2 * i], rows[2 * i + 1]);
        a[2 * i + 1] = _mm256_unpackhi_epi32(rows[2 * i], rows[2 * i + 1]);
    }
    // b[4i + j] holds, in its 128-bit half k, word 4k + j of lanes 4i .. 4i + 3.
    for (int i = 0; i < 2; ++i) {
        b[4 * i] = _mm256_unpacklo_epi64(a[4 * i], a[4 * i + 2]);
        b[4 * i + 1] = _mm256_unpackhi_epi64(a[4 * i], a[4 * i + 2]);
        b[4 * i + 2] = _mm256_unpacklo_epi64(a[4 * i + 1], a[4 * i + 3]);
        b[4 * i + 3] = _mm256_unpackhi_epi64(a[4 * i + 1], a[4 * i + 3]);
    }
    for (int j = 0; j < 4; ++j) {
        rows[j] = _mm256_permute2x128_si256(b[j], b[4 + j], 0x20);
        rows[4 + j] = _mm256_permute2x128_si256(b[j], b[4 + j], 0x31);
    }
}

// Writes the n words of each of count lanes of one register (word i of every lane in words[i])
// to those lanes' records: transposed back into rows of 8 words per lane, each row one masked
// store. Rows past the n words are zero and never stored. The output words go to outwords and
// chainwords, as the last Compress leaves them; a closing round's block goes big-endian to block
// and savedblock.
enum class Rows { kOutwords, kBlocks };

template <Rows what, std::size_t n>
TARVELIX_AVX2 inline void store_rows(const __m256i (&words)[n], HashState* const* states,
                                     std::size_t count, const Constants& c) {
    for (std::size_t first = 0; first < n; first += kWordsPerRegister) {
        __m256i rows[kWordsPerRegister];
        for (std::size_t i = 0; i < kWordsPerRegister; ++i)
            rows[i] = first + i < n ? words[first + i] : _mm256_setzero_si256();
        transpose(rows);
        const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n - first)),
                                                _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        for (std::size_t j = 0; j < count; ++j) {
            HashState* state = states[j];
            if constexpr (what == Rows::kOutwords) {
                _mm256_maskstore_epi32(reinterpret_cast<int*>(state->outwords + first), mask,
                                       rows[j]);
                _mm256_maskstore_epi32(reinterpret_cast<int*>(state->chainwords + 1 + first), mask,
                                       rows[j]);
            } else {
                const __m256i bytes = _mm256_shuffle_epi8(rows[j], c.byte_swap);
                _mm256_maskstore_epi32(reinterpret_cast<int*>(state->block + 4 * first), mask,
                                       bytes);
                _mm256_maskstore_epi32(reinterpret_cast<int*>(state->savedblock + 4 * first), mask,
                                       bytes);
            }
        }
    }
    if constexpr (what == Rows::kOutwords)
        for (std::size_t j = 0; j < count; ++j)
            states[j]->chainwords[0] = states[j]->chainwords[n];
}

// The lanes of register r that hold records.
inline std::size_t lanes_in(std::size_t r, std::size_t lane_count) {
    const std::size_t first = kWordsPerRegister * r;
    if (lane_count <= first) return 0;
    return lane_count - first < kWordsPerRegister ? lane_count - first : kWordsPerRegister;
}

// The lanes' words run through a staging area in the level-1 cache: each group of 8 words of 8
// lanes is loaded row by row, transposed in registers and stored as 8 vectors of one word each,
// which the steps then read back.
template <std::size_t registers, std::size_t n>
TARVELIX_AVX2 void run(HashState* const* states, const std::uint8_t* const* data,
                       std::size_t lane_count, std::size_t block_count) {
    constexpr std::size_t lanes = registers * kWordsPerRegister;
    const Constants c = constants();
    const std::uint8_t* source[lanes];
    alignas(32) std::uint32_t start[lanes];
    for (std::size_t l = 0; l < lanes; ++l) {
        // Spare lanes repeat lane 0; their results are dropped.
        const std::size_t from = l < lane_count ? l : 0;
        source[l] = data[from];
        start[l] = states[from]->chainwords[0];
    }
    __m256i q[registers];
    for (std::size_t r = 0; r < registers; ++r)
        q[r] = load(start + kWordsPerRegister * r);

    alignas(32) __m256i staged[registers][kWordsPerRegister];
    // Word i of the last block of the lanes of register r.
    alignas(32) __m256i out[registers][n];
    const std::size_t total_words = block_count * n;
    const std::size_t first_out = total_words - n;
    for (std::size_t word = 0; word < total_words; word += kWordsPerRegister) {
        const std::size_t count =
            total_words - word < kWordsPerRegister ? total_words - word : kWordsPerRegister;
        // Masked loads never touch the words past a lane's end.
        const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)),
                                                _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        for (std::size_t r = 0; r < registers; ++r) {
            __m256i rows[kWordsPerRegister];
            for (std::size_t l = 0; l < kWordsPerRegister; ++l) {
                const auto* p =
                    reinterpret_cast<const int*>(source[kWordsPerRegister * r + l] + 4 * word);
                rows[l] = _mm256_shuffle_epi8(_mm256_maskload_epi32(p, mask), c.byte_swap);
            }
            transpose(rows);
            for (std::size_t i = 0; i < kWordsPerRegister; ++i)
                _mm256_store_si256(&staged[r][i], rows[i]);
        }
        for (std::size_t i = 0; i < count; ++i) {
            for (std::size_t r = 0; r < registers; ++r)
                q[r] = step(q[r], _mm256_load_si256(&staged[r][i]), c);
            if (word + i >= first_out) {
                for (std::size_t r = 0; r < registers; ++r)
                    out[r][word + i - first_out] = q[r];
            }
        }
    }

    for (std::size_t r = 0; r < registers; ++r)
        store_rows<Rows::kOutwords>(out[r], states + kWordsPerRegister * r, lanes_in(r, lane_count),
                                    c);
    for (std::size_t l = 0; l < lane_count; ++l)
        std::memmove(states[l]->block, data[l] + (block_count - 1) * 4 * n, 4 * n);
}

template <std::size_t registers>
TARVELIX_AVX2 void run_registers(HashState* const* states, const std::uint8_t* const* data,
                                 std::size_t lane_count, std::size_t block_count) {
    with_block_words(states[0]->hashbitlen,
                     [=](auto n) { run<registers, n>(states, data, lane_count, block_count); });
}

// Final's length block and its five closing rounds, from each record's lengthcount, outwords and
// chainwords[0]. The block of a closing round is its starting output, big-endian, and a
// big-endian load gives those words back, so the rounds never leave the registers: no load, no
// transposition, and the records are written once at the end.
template <std::size_t registers, std::size_t n>
TARVELIX_AVX2 void finish(HashState* const* states, std::size_t lane_count) {
    constexpr std::size_t lanes = registers * kWordsPerRegister;
    const Constants c = constants();
    alignas(32) std::uint32_t start[lanes], count_high[lanes], count_low[lanes];
    for (std::size_t l = 0; l < lanes; ++l) {
        const HashState* state = states[l < lane_count ? l : 0];
        start[l] = state->chainwords[0];
        count_high[l] = load32_be(state->lengthcount + 1);
        count_low[l] = load32_be(state->lengthcount + 5);
    }
    __m256i q[registers], high[registers], low[registers];
    for (std::size_t r = 0; r < registers; ++r) {
        q[r] = load(start + kWordsPerRegister * r);
        high[r] = load(count_high + kWordsPerRegister * r);
        low[r] = load(count_low + kWordsPerRegister * r);
    }

    // The length block: zeros, then the 64-bit bit count in its last two words. Each round's
    // block is the output before it, so the two arrays take turns as block and output.
    __m256i words[2][registers][n];
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t r = 0; r < registers; ++r) {
            const __m256i w = i == n - 1 ? low[r] : i == n - 2 ? high[r] : _mm256_setzero_si256();
            words[0][r][i] = q[r] = step(q[r], w, c);
        }
    for (std::size_t round = 0; round < 5; ++round) {
        const auto& block = words[round % 2];
        auto& out = words[1 - round % 2];
        // The first pass only moves the chain on; the second pass's words are the output.
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t r = 0; r < registers; ++r)
                q[r] = step(q[r], block[r][i], c);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t r = 0; r < registers; ++r)
                out[r][i] = q[r] = step(q[r], block[r][i], c);
    }
    const auto& block = words[0];  // the last round's, the fifth
    const auto& out = words[1];

    for (std::size_t r = 0; r < registers; ++r) {
        store_rows<Rows::kOutwords>(out[r], states + kWordsPerRegister * r, lanes_in(r, lane_count),
                                    c);
        store_rows<Rows::kBlocks>(block[r], states + kWordsPerRegister * r, lanes_in(r, lane_count),
                                  c);
    }
}

template <std::size_t registers>
TARVELIX_AVX2 void finish_registers(HashState* const* states, std::size_t lane_count) {
    with_block_words(states[0]->hashbitlen,
                     [=](auto n) { finish<registers, n>(states, lane_count); });
}
}  // namespace

TARVELIX_AVX2 void compress_lanes_avx2(HashState* const* states, const std::uint8_t* const* data,
                                       std::size_t lane_count, std::size_t block_count) {
    if (block_count == 0 || lane_count == 0) return;
    // As few registers as hold the lanes: a spare register would cost as much as a full one.
    switch ((lane_count + kWordsPerRegister - 1) / kWordsPerRegister) {
        case 1:
            return run_registers<1>(states, data, lane_count, block_count);
        case 2:
            return run_registers<2>(states, data, lane_count, block_count);
        case 3:
            return run_registers<3>(states, data, lane_count, block_count);
        default:
            static_assert(kRegisters == 4);
            return run_registers<4>(states, data, lane_count, block_count);
    }
}

TARVELIX_AVX2 void finish_lanes_avx2(HashState* const* states, std::size_t lane_count) {
    if (lane_count == 0) return;
    switch ((lane_count + kWordsPerRegister - 1) / kWordsPerRegister) {
        case 1:
            return finish_registers<1>(states, lane_count);
        case 2:
            return finish_registers<2>(states, lane_count);
        case 3:
            return finish_registers<3>(states, lane_count);
        default:
            return finish_registers<4>(states, lane_count);
    }
}

}  // namespace tarvelix

#endif  // __x86_64__
