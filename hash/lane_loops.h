// SPDX-License-Identifier: MIT
// The lane loops that the lane backends share, written once over an Isa: the few primitives an
// instruction set does its own way (the LaneIsa concept below). The record layout, the tables
// the shuffle's byte moves are built from and the descriptor are here once. A backend's file
// defines TARVELIX_LANES_TARGET as its target attribute before including this header, so that
// everything here is compiled for that instruction set, and with internal linkage, so that no
// caller outside that file can pick it up.
#pragma once

#include <array>
#include <concepts>
#include <cstring>

#include "tarvelix_internal.h"

#if !defined(TARVELIX_LANES_TARGET)
#error "define TARVELIX_LANES_TARGET as the including backend's target attribute"
#endif

namespace tarvelix {

namespace {

// What an instruction set supplies. A Vector holds kWordsPerRegister words, one per lane; the
// chain is carried per lane as the chaining word itself, so that every step's result is an
// output word.
//   constants()       what step and load_rows keep in registers (Constants);
//   zero(), load(p)   a vector of zeros, and the aligned words p[0 .. kWordsPerRegister - 1];
//   store(p, v)       the words of v to aligned p;
//   transpose(rows)   rows[i] holding word j of lane i becomes rows[j] holding word i of lane j;
//   step(chain, w, c) MixWord(chain XOR w) in every lane;
//   big_endian(v, c)  each word's bytes in the order that store(p, v) then writes them most
//                     significant first (a byte swap on a little-endian target);
//   load_rows(rows, source, word, count, c)
//                     words word .. word + count - 1 of each lane's big-endian data, word i of
//                     every lane in rows[i] (the rows past count zero), reading nothing past
//                     word + count of any lane.
template <class Isa>
concept LaneIsa = requires(typename Isa::Vector v,
                           typename Isa::Vector (&rows)[Isa::kWordsPerRegister],
                           const typename Isa::Constants& c, const std::uint32_t* in,
                           std::uint32_t* out, const std::uint8_t* const* source, std::size_t n) {
    { Isa::kWordsPerRegister } -> std::convertible_to<std::size_t>;
    { Isa::constants() } -> std::same_as<typename Isa::Constants>;
    { Isa::zero() } -> std::same_as<typename Isa::Vector>;
    { Isa::load(in) } -> std::same_as<typename Isa::Vector>;
    Isa::store(out, v);
    Isa::transpose(rows);
    { Isa::step(v, v, c) } -> std::same_as<typename Isa::Vector>;
    { Isa::big_endian(v, c) } -> std::same_as<typename Isa::Vector>;
    Isa::load_rows(rows, source, n, n, c);
};

// The tables the shuffle's byte moves are built from, 16 bytes each, for byte shuffles that
// look up each byte's low four bits (pshufb, tbl, i8x16.swizzle).

// Its first round swaps the two middle bytes of each word.
constexpr std::array<std::uint8_t, 16> kSwapMiddleBytes = {0, 2,  1, 3,  4,  6,  5,  7,
                                                           8, 10, 9, 11, 12, 14, 13, 15};
// Reverses the bytes of each word: the message words are big-endian.
constexpr std::array<std::uint8_t, 16> kByteSwap = {3,  2,  1, 0, 7,  6,  5,  4,
                                                    11, 10, 9, 8, 15, 14, 13, 12};

// Its last two rounds send bit k of a byte's low nibble to bit 2k and bit k of its high nibble
// to bit 2k + 1: the byte is the OR of one entry of each of these tables, indexed by the nibble.
constexpr std::array<std::uint8_t, 16> spread_nibble(unsigned first_bit) {
    std::array<std::uint8_t, 16> table{};
    for (unsigned v = 0; v < 16; ++v)
        for (unsigned k = 0; k < 4; ++k)
            table[v] = static_cast<std::uint8_t>(table[v] | ((v >> k & 1u) << (2 * k + first_bit)));
    return table;
}
constexpr std::array<std::uint8_t, 16> kSpreadLowNibble = spread_nibble(0);
constexpr std::array<std::uint8_t, 16> kSpreadHighNibble = spread_nibble(1);

// How far ahead of its loads each lane asks for its data, with each load: near into the
// level-1 cache, far into level 2. Sixteen lanes and more are more streams than the hardware
// prefetchers follow, and the near distance alone does not cover a line's trip from memory
// (docs/performance.md has what each distance gave). A prefetch never faults, so either may
// point past a lane's end.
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

// Writes the n words of each of count lanes of one register (word i of every lane in words[i])
// to those lanes' records: a group of kWordsPerRegister words at a time, transposed back into
// one row per lane and copied from there. Rows past the n words are zero and never copied.
template <LaneIsa Isa, Rows what, std::size_t n>
TARVELIX_LANES_TARGET inline void store_rows(const typename Isa::Vector (&words)[n],
                                             HashState* const* states, std::size_t count,
                                             const typename Isa::Constants& c) {
    using Vector = typename Isa::Vector;
    constexpr std::size_t width = Isa::kWordsPerRegister;
    for (std::size_t first = 0; first < n; first += width) {
        const std::size_t here = n - first < width ? n - first : width;
        Vector rows[width];
        for (std::size_t i = 0; i < width; ++i)
            rows[i] = first + i < n ? words[first + i] : Isa::zero();
        Isa::transpose(rows);
        alignas(Vector) std::uint32_t row[width];
        for (std::size_t j = 0; j < count; ++j) {
            HashState* state = states[j];
            if constexpr (what == Rows::kOutwords) {
                Isa::store(row, rows[j]);
                std::memcpy(state->outwords + first, row, 4 * here);
                std::memcpy(state->chainwords + 1 + first, row, 4 * here);
            } else {
                Isa::store(row, Isa::big_endian(rows[j], c));
                std::memcpy(state->block + 4 * first, row, 4 * here);
                std::memcpy(state->savedblock + 4 * first, row, 4 * here);
            }
        }
    }
    if constexpr (what == Rows::kOutwords)
        for (std::size_t j = 0; j < count; ++j)
            states[j]->chainwords[0] = states[j]->chainwords[n];
}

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
template <LaneIsa Isa, std::size_t registers, std::size_t n>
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
        store_rows<Isa, Rows::kOutwords>(out[r], states + width * r, lanes_in<Isa>(r, lane_count),
                                         c);
    for (std::size_t l = 0; l < lane_count; ++l)
        std::memmove(states[l]->block, data[l] + (block_count - 1) * 4 * n, 4 * n);
}

// Final's length block and its five closing rounds, from each record's lengthcount, outwords and
// chainwords[0]. The block of a closing round is its starting output, big-endian, and a
// big-endian load gives those words back, so the rounds never leave the registers: no load, no
// transposition, and the records are written once at the end.
template <LaneIsa Isa, std::size_t registers, std::size_t n>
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
        store_rows<Isa, Rows::kOutwords>(out[r], states + width * r, count, c);
        store_rows<Isa, Rows::kBlocks>(block[r], states + width * r, count, c);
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
template <LaneIsa Isa>
TARVELIX_LANES_TARGET void compress_lanes(HashState* const* states, const std::uint8_t* const* data,
                                          std::size_t lane_count, std::size_t block_count) {
    if (block_count == 0 || lane_count == 0) return;
    with_registers<Isa>(lane_count, [=](auto registers) {
        with_block_words(states[0]->hashbitlen, [=](auto n) {
            run<Isa, registers, n>(states, data, lane_count, block_count);
        });
    });
}

template <LaneIsa Isa>
TARVELIX_LANES_TARGET void finish_lanes(HashState* const* states, std::size_t lane_count) {
    if (lane_count == 0) return;
    with_registers<Isa>(lane_count, [=](auto registers) {
        with_block_words(states[0]->hashbitlen,
                         [=](auto n) { finish<Isa, registers, n>(states, lane_count); });
    });
}

// The descriptor of the lane backend of Isa: four registers of its words, and the two entry
// points above, compiled for its target.
template <LaneIsa Isa>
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
