// SPDX-License-Identifier: MIT
// The lane loops that the lane backends share, written once over a struct Isa of what an
// instruction set does its own way: its Vector of kWordsPerRegister words, one per lane, its
// Constants, and zero, load, step, load_rows and store_rows (see lanes_avx2.h). A backend's
// file defines TARVELIX_LANES_TARGET as its target attribute before including this header, so
// that everything here is compiled for that instruction set, and with internal linkage, so that
// no caller outside that file can pick it up.
#pragma once

#include <cstring>

#include "tarvelix_internal.h"

#if !defined(TARVELIX_LANES_TARGET)
#error "define TARVELIX_LANES_TARGET as the including backend's target attribute"
#endif

namespace tarvelix {

namespace {

// How far ahead of its loads each lane asks for its data, with each load: near into the
// level-1 cache, far into level 2. Sixteen lanes and more are more streams than the hardware
// prefetchers follow, and the near distance alone does not cover a line's trip from memory: on
// Zen 4, 32 AVX-512 lanes of 1 MiB each ran twice as fast with the far one, 64 lanes a tenth
// faster. Asking once a line rather than once a load made the AVX2 lanes slower there. A
// prefetch never faults, so either may point past a lane's end.
constexpr std::size_t kPrefetchBytes = 512;
constexpr std::size_t kFarPrefetchBytes = 2048;

// Asks for the data ahead of word word of each of the lanes.
template <std::size_t width>
inline void prefetch_lanes(const std::uint8_t* const* source, std::size_t word) {
    for (std::size_t l = 0; l < width; ++l) {
        __builtin_prefetch(source[l] + 4 * word + kPrefetchBytes, 0, 3);
        __builtin_prefetch(source[l] + 4 * word + kFarPrefetchBytes, 0, 2);
    }
}

// The bit matrix of the shuffle's last two rounds, which move bits inside each byte, for a
// GF(2) affine transform: row 7 - i selects the input bit that output bit i takes, low nibble to
// the even positions, high nibble to the odd ones.
constexpr std::uint64_t interleave_nibbles_matrix() {
    std::uint64_t matrix = 0;
    for (unsigned i = 0; i < 8; ++i) {
        const unsigned source = i % 2 == 0 ? i / 2 : 4 + i / 2;
        matrix |= std::uint64_t{1} << source << (8 * (7 - i));
    }
    return matrix;
}

// What store_rows writes to the lanes' records, as the last Compress leaves them: the output
// words to outwords and chainwords, or a closing round's block, big-endian, to block and
// savedblock.
enum class Rows { kOutwords, kBlocks };

// The lanes of register r that hold records.
template <class Isa>
inline std::size_t lanes_in(std::size_t r, std::size_t lane_count) {
    constexpr std::size_t width = Isa::kWordsPerRegister;
    const std::size_t first = width * r;
    if (lane_count <= first) return 0;
    return lane_count - first < width ? lane_count - first : width;
}

// The lanes' words run through a staging area in the level-1 cache: each group of words of a
// register's lanes is loaded row by row, transposed in registers and stored as one vector per
// word, which the steps then read back.
template <class Isa, std::size_t registers, std::size_t n>
TARVELIX_LANES_TARGET void run(HashState* const* states, const std::uint8_t* const* data,
                               std::size_t lane_count, std::size_t block_count) {
    using Vector = typename Isa::Vector;
    constexpr std::size_t width = Isa::kWordsPerRegister;
    constexpr std::size_t lanes = registers * width;
    const auto c = Isa::constants();
    const std::uint8_t* source[lanes];
    alignas(Vector) std::uint32_t start[lanes];
    for (std::size_t l = 0; l < lanes; ++l) {
        // Spare lanes repeat lane 0; their results are dropped.
        const std::size_t from = l < lane_count ? l : 0;
        source[l] = data[from];
        start[l] = states[from]->chainwords[0];
    }
    Vector q[registers];
    for (std::size_t r = 0; r < registers; ++r)
        q[r] = Isa::load(start + width * r);

    Vector staged[registers][width];
    // Word i of the last block of the lanes of register r.
    Vector out[registers][n];
    const std::size_t total_words = block_count * n;
    const std::size_t first_out = total_words - n;
    for (std::size_t word = 0; word < total_words; word += width) {
        const std::size_t count = total_words - word < width ? total_words - word : width;
        for (std::size_t r = 0; r < registers; ++r) {
            prefetch_lanes<width>(source + width * r, word);
            Vector rows[width];
            Isa::load_rows(rows, source + width * r, word, count, c);
            for (std::size_t i = 0; i < width; ++i)
                staged[r][i] = rows[i];
        }
        for (std::size_t i = 0; i < count; ++i) {
            for (std::size_t r = 0; r < registers; ++r)
                q[r] = Isa::step(q[r], staged[r][i], c);
            if (word + i >= first_out) {
                for (std::size_t r = 0; r < registers; ++r)
                    out[r][word + i - first_out] = q[r];
            }
        }
    }

    for (std::size_t r = 0; r < registers; ++r)
        Isa::template store_rows<Rows::kOutwords>(out[r], states + width * r,
                                                  lanes_in<Isa>(r, lane_count), c);
    for (std::size_t l = 0; l < lane_count; ++l)
        std::memmove(states[l]->block, data[l] + (block_count - 1) * 4 * n, 4 * n);
}

// Final's length block and its five closing rounds, from each record's lengthcount, outwords and
// chainwords[0]. The block of a closing round is its starting output, big-endian, and a
// big-endian load gives those words back, so the rounds never leave the registers: no load, no
// transposition, and the records are written once at the end.
template <class Isa, std::size_t registers, std::size_t n>
TARVELIX_LANES_TARGET void finish(HashState* const* states, std::size_t lane_count) {
    using Vector = typename Isa::Vector;
    constexpr std::size_t width = Isa::kWordsPerRegister;
    constexpr std::size_t lanes = registers * width;
    const auto c = Isa::constants();
    alignas(Vector) std::uint32_t start[lanes], count_high[lanes], count_low[lanes];
    for (std::size_t l = 0; l < lanes; ++l) {
        const HashState* state = states[l < lane_count ? l : 0];
        start[l] = state->chainwords[0];
        count_high[l] = load32_be(state->lengthcount + 1);
        count_low[l] = load32_be(state->lengthcount + 5);
    }
    Vector q[registers], high[registers], low[registers];
    for (std::size_t r = 0; r < registers; ++r) {
        q[r] = Isa::load(start + width * r);
        high[r] = Isa::load(count_high + width * r);
        low[r] = Isa::load(count_low + width * r);
    }

    // The length block: zeros, then the 64-bit bit count in its last two words. Each round's
    // block is the output before it, so the two arrays take turns as block and output.
    Vector words[2][registers][n];
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t r = 0; r < registers; ++r) {
            const Vector w = i == n - 1 ? low[r] : i == n - 2 ? high[r] : Isa::zero();
            words[0][r][i] = q[r] = Isa::step(q[r], w, c);
        }
    for (std::size_t round = 0; round < 5; ++round) {
        const auto& block = words[round % 2];
        auto& out = words[1 - round % 2];
        // The first pass only moves the chain on; the second pass's words are the output.
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t r = 0; r < registers; ++r)
                q[r] = Isa::step(q[r], block[r][i], c);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t r = 0; r < registers; ++r)
                out[r][i] = q[r] = Isa::step(q[r], block[r][i], c);
    }
    const auto& block = words[0];  // the last round's, the fifth
    const auto& out = words[1];

    for (std::size_t r = 0; r < registers; ++r) {
        const std::size_t count = lanes_in<Isa>(r, lane_count);
        Isa::template store_rows<Rows::kOutwords>(out[r], states + width * r, count, c);
        Isa::template store_rows<Rows::kBlocks>(block[r], states + width * r, count, c);
    }
}

// Calls f with the number of registers that hold lane_count lanes, as a constant: as few as hold
// them, for a spare register would cost as much as a full one.
template <class Isa, class F>
inline void with_registers(std::size_t lane_count, F f) {
    switch ((lane_count + Isa::kWordsPerRegister - 1) / Isa::kWordsPerRegister) {
        case 1:
            return f(std::integral_constant<std::size_t, 1>{});
        case 2:
            return f(std::integral_constant<std::size_t, 2>{});
        case 3:
            return f(std::integral_constant<std::size_t, 3>{});
        default:
            return f(std::integral_constant<std::size_t, 4>{});
    }
}

// The bodies of the backend's two entry points.
template <class Isa>
TARVELIX_LANES_TARGET void compress_lanes(HashState* const* states, const std::uint8_t* const* data,
                                          std::size_t lane_count, std::size_t block_count) {
    if (block_count == 0 || lane_count == 0) return;
    with_registers<Isa>(lane_count, [=](auto registers) {
        with_block_words(states[0]->hashbitlen, [=](auto n) {
            run<Isa, registers, n>(states, data, lane_count, block_count);
        });
    });
}

template <class Isa>
TARVELIX_LANES_TARGET void finish_lanes(HashState* const* states, std::size_t lane_count) {
    if (lane_count == 0) return;
    with_registers<Isa>(lane_count, [=](auto registers) {
        with_block_words(states[0]->hashbitlen,
                         [=](auto n) { finish<Isa, registers, n>(states, lane_count); });
    });
}

// The descriptor of the lane backend of Isa: four registers of its words, and the two entry
// points above, compiled for its target.
template <class Isa>
constexpr LaneBackend lane_backend(const char* name, ProcessorTest runs_here,
                                   ProcessorTest pays_here = everywhere,
                                   std::size_t (*fewest)(const Backend&) = nullptr) {
    static_assert(4 * Isa::kWordsPerRegister <= kMaxLanes);
    return {name,
            4 * Isa::kWordsPerRegister,
            compress_lanes<Isa>,
            finish_lanes<Isa>,
            runs_here,
            pays_here,
            fewest};
}

}  // namespace

}  // namespace tarvelix
