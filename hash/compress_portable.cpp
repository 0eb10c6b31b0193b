// The portable fast backend: the chain of MixWord steps rearranged so that only table look-ups,
// one XOR and the multiply wait on the previous word. Plain C++ for any 64-bit platform.
#include <array>
#include <cstring>

#include "tarvelix_internal.h"

namespace tarvelix {

namespace {

// Word k + 1 is mixed from s = shuffle(w ^ c) with c = double(q), q the previous quadratic.
// The shuffle and the doubling are both linear over GF(2), so s = shuffle(w) ^ L(q) with
// L = shuffle o double a fixed linear map: the XOR of one table entry per byte of q. The
// message word's part, shuffle(w), needs nothing from the chain and runs ahead of it.
using ByteTables = std::array<std::array<std::uint32_t, 256>, 4>;

constexpr ByteTables linear_map_tables(unsigned shift) {
    ByteTables tables{};
    for (unsigned i = 0; i < 4; ++i)
        for (std::uint32_t b = 0; b < 256; ++b)
            tables[i][b] = shuffle(double_crc32(b << (8 * i))) << shift;
    return tables;
}

constexpr ByteTables kShuffledDouble = linear_map_tables(0);
// 2 L(q) = L(q) << 1 has tables of its own, so that 2s + 1 is formed beside s and the multiply
// waits for one look-up, not for s and then a shift.
constexpr ByteTables kShuffledDoubleTwice = linear_map_tables(1);

inline std::uint32_t apply(const ByteTables& tables, std::uint32_t q) {
    return tables[0][q & 0xFFu] ^ tables[1][(q >> 8) & 0xFFu] ^ tables[2][(q >> 16) & 0xFFu] ^
           tables[3][q >> 24];
}

// The chain between two words, held as the shuffled chaining word and twice it.
struct Chain {
    std::uint32_t lq;   // shuffle(c)
    std::uint32_t lq2;  // 2 shuffle(c) mod 2^32
    std::uint32_t q;    // the latest quadratic: c = double(q)

    void step(const std::uint8_t* word) {
        const std::uint32_t sw = shuffle(load32_be(word));
        // 2s + 1 = ((2 sw) | 1) ^ 2 L(q): the shift distributes over the XOR.
        q = (sw ^ lq) * ((2u * sw + 1u) ^ lq2);
        lq = apply(kShuffledDouble, q);
        lq2 = apply(kShuffledDoubleTwice, q);
    }
};

template <int n>
void run(HashState* state, const std::uint8_t* data, std::size_t block_count) {
    constexpr std::size_t length_bytes = 4 * n;
    const std::uint32_t lq = shuffle(state->chainwords[0]);
    Chain chain{lq, lq << 1, 0};
    // Between blocks only chainwords[0] carries, and it is the last word's output, so the
    // message is one unbroken chain of words; only the last block's values reach the record.
    for (std::size_t b = 1; b < block_count; ++b, data += length_bytes)
        for (int i = 0; i < n; ++i)
            chain.step(data + 4 * i);
    for (int i = 0; i < n; ++i) {
        chain.step(data + 4 * i);
        state->chainwords[i + 1] = state->outwords[i] = double_crc32(chain.q);
    }
    state->chainwords[0] = state->chainwords[n];
    std::memmove(state->block, data, length_bytes);
}

}  // namespace

void compress_blocks_portable(HashState* state, const std::uint8_t* data, std::size_t block_count) {
    if (block_count == 0) return;
    switch (state->hashbitlen) {
        case 224:
            return run<7>(state, data, block_count);
        case 256:
            return run<8>(state, data, block_count);
        case 384:
            return run<12>(state, data, block_count);
        default:
            return run<16>(state, data, block_count);
    }
}

}  // namespace tarvelix
