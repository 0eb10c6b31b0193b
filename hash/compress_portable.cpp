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
// message word's part, shuffle(w), needs nothing from the chain and runs ahead of it; it is
// looked up by the message bytes themselves, most significant first, which also saves the
// byte swap. A table look-up costs a load where the shifts and masks cost four integer
// operations a round, and the integer units are what the chain waits for.
using ByteTables = std::array<std::array<std::uint32_t, 256>, 4>;

template <typename Map>
constexpr ByteTables byte_tables(Map map) {
    ByteTables tables{};
    for (unsigned i = 0; i < 4; ++i)
        for (std::uint32_t b = 0; b < 256; ++b)
            tables[i][b] = map(b << (8 * i));
    return tables;
}

constexpr ByteTables kShuffledDouble =
    byte_tables([](std::uint32_t x) { return shuffle(double_crc32(x)); });
// 2 L(q) has tables of its own, so that 2s + 1 is formed beside s and the multiply waits for
// one round of look-ups, not for s and then a shift.
constexpr ByteTables kShuffledDoubleTwice =
    byte_tables([](std::uint32_t x) { return shuffle(double_crc32(x)) << 1; });
// The word is big-endian: bits 8i..8i+7 come from byte 3 - i of the message.
constexpr ByteTables kShuffledWord = byte_tables([](std::uint32_t x) { return shuffle(x); });

// The look-ups of the low and the high byte are ready first (no shift before them) and are
// folded in first.
inline std::uint32_t apply(const ByteTables& tables, std::uint32_t q, std::uint32_t x) {
    x ^= tables[0][q & 0xFFu];
    x ^= tables[3][q >> 24];
    keep_order(x);
    return x ^ (tables[1][(q >> 8) & 0xFFu] ^ tables[2][(q >> 16) & 0xFFu]);
}

inline std::uint32_t shuffle_word(const std::uint8_t* p) {
    return kShuffledWord[3][p[0]] ^ kShuffledWord[2][p[1]] ^ kShuffledWord[1][p[2]] ^
           kShuffledWord[0][p[3]];
}

// One word step on the quadratic q of the previous word.
inline std::uint32_t step(std::uint32_t q, const std::uint8_t* word) {
    const std::uint32_t sw = shuffle_word(word);
    // 2s + 1 = ((2 sw) | 1) ^ 2 L(q): the shift distributes over the XOR.
    return apply(kShuffledDouble, q, sw) * apply(kShuffledDoubleTwice, q, 2u * sw + 1u);
}

template <std::size_t n>
void run(HashState* state, const std::uint8_t* data, std::size_t block_count) {
    constexpr std::size_t length_bytes = 4 * n;
    std::uint32_t q = halve_crc32(state->chainwords[0]);
    // Between blocks only chainwords[0] carries, and it is the last word's output, so the
    // message is one unbroken chain of words; only the last block's values reach the record.
    for (std::size_t b = 1; b < block_count; ++b, data += length_bytes)
        for (std::size_t i = 0; i < n; ++i)
            q = step(q, data + 4 * i);
    for (std::size_t i = 0; i < n; ++i) {
        q = step(q, data + 4 * i);
        state->chainwords[i + 1] = state->outwords[i] = double_crc32(q);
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
