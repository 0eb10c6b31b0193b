// SPDX-License-Identifier: MIT
// The portable fast backend: the chain of MixWord steps rearranged so that only table look-ups,
// three XORs and one multiply wait on the previous word. Plain C++ for any platform.
#include <array>
#include <cstring>
#include <utility>

#include "square_chain.h"
#include "tarvelix_internal.h"

namespace tarvelix {

namespace {

// Word k + 1 is mixed from s = shuffle(w ^ c) with c = double(q), q the previous quadratic.
// The shuffle and the doubling are both linear over GF(2), so s = shuffle(w) ^ L(q) with
// L = shuffle o double a fixed linear map: the XOR of one table entry per byte of q. The
// message word's part, shuffle(w), needs nothing from the chain and runs ahead of it.
//
// The chain is carried as the square R of r = 4s + 1 (square_chain.h), so one multiply of r by
// itself replaces s * (2s + 1): one set of four look-ups per word instead of one for s and one
// for 2s + 1. R is never shifted back to q: byte k of q sits at bits
// 8k + 3 .. 8k + 10 of R, so R SHR 8k AND 0x7F8 is that byte times 8, the byte offset of its
// 64-bit entry. A load waits the same for its index in any addressing mode; what the chain pays
// for is each operation in front of it, and the low byte needs a single AND.
using ByteTables = std::array<std::array<std::uint64_t, 256>, 4>;

template <typename Map>
constexpr ByteTables byte_tables(Map map) {
    ByteTables tables{};
    for (unsigned i = 0; i < 4; ++i)
        for (std::uint32_t b = 0; b < 256; ++b)
            tables[i][b] = map(i, b << (8 * i));
    return tables;
}

// 4 L(q) for each byte of q; 4s needs 34 bits, hence the 64-bit entries.
constexpr ByteTables kChain = byte_tables(
    [](unsigned, std::uint32_t x) { return std::uint64_t{shuffle(double_crc32(x))} << 2; });
// 4 shuffle(w) for each byte of the word, and the + 1 of r in every entry of the low byte's
// table, so that the four entries XOR to 4 shuffle(w) + 1. The word is big-endian: bits
// 8i..8i+7 come from byte 3 - i of the message.
constexpr ByteTables kWord = byte_tables([](unsigned i, std::uint32_t x) {
    return std::uint64_t{shuffle(x)} << 2 | (i == 0 ? 1u : 0u);
});

// The four tables of kChain, each through a base register of its own: clang otherwise
// addresses three of them as one base plus a displacement, a longer wait for each look-up
// (docs/performance.md). GCC keeps them apart either way.
struct ChainTables {
    const unsigned char* byte[4];
};

inline ChainTables chain_tables() {
    ChainTables t{};
    for (unsigned k = 0; k < 4; ++k) {
        t.byte[k] = reinterpret_cast<const unsigned char*>(kChain[k].data());
        keep_order(t.byte[k]);
    }
    return t;
}

inline std::uint64_t entry_at(const unsigned char* table, std::uint64_t byte_offset) {
    std::uint64_t v;
    std::memcpy(&v, table + byte_offset, sizeof v);
    return v;
}

inline std::uint64_t shuffle_word(const std::uint8_t* p) {
    return kWord[3][p[0]] ^ kWord[2][p[1]] ^ kWord[1][p[2]] ^ kWord[0][p[3]];
}

constexpr std::uint64_t kByteOffset = 0x7F8u;

// One word step on the square R of the previous word. Five terms take three levels of XOR in
// any order; folding the low byte's entry, a cycle earlier than the rest, into the message part
// first leaves the three late entries only two levels before the multiply.
inline std::uint64_t step(const ChainTables& t, std::uint64_t square, const std::uint8_t* word) {
    std::uint64_t r = shuffle_word(word) ^ entry_at(t.byte[0], square & kByteOffset);
    keep_order(r);
    const std::uint64_t b1 = entry_at(t.byte[1], square >> 8 & kByteOffset);
    const std::uint64_t b2 = entry_at(t.byte[2], square >> 16 & kByteOffset);
    const std::uint64_t b3 = entry_at(t.byte[3], square >> 24 & kByteOffset);
    r ^= b3;
    keep_order(r);
    r ^= b1 ^ b2;
    return r * r;
}

// A block's words written out in full: GCC leaves a loop of 12 or 16 words rolled, which is
// slower (docs/performance.md).
template <std::size_t... i>
inline std::uint64_t step_block(const ChainTables& t, std::uint64_t square,
                                const std::uint8_t* block, std::index_sequence<i...>) {
    ((square = step(t, square, block + 4 * i)), ...);
    return square;
}

template <std::size_t n>
void run(HashState* state, const std::uint8_t* data, std::size_t block_count) {
    constexpr std::size_t length_bytes = 4 * n;
    const ChainTables t = chain_tables();
    std::uint64_t square = start_square(state);
    for (std::size_t b = 1; b < block_count; ++b, data += length_bytes)
        square = step_block(t, square, data, std::make_index_sequence<n>{});
    for (std::size_t i = 0; i < n; ++i) {
        square = step(t, square, data + 4 * i);
        put_output(state, i, double_crc32(quadratic(square)));
    }
    end_last_block<n>(state, data);
}

void compress_blocks_portable(HashState* state, const std::uint8_t* data, std::size_t block_count) {
    if (block_count == 0) return;
    with_block_words(state->hashbitlen, [=](auto n) { run<n>(state, data, block_count); });
}

}  // namespace

extern constinit const Backend portable_backend = {"portable", compress_blocks_portable};

}  // namespace tarvelix
