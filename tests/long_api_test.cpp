// SPDX-License-Identifier: MIT
// One buffer of just over 512 MiB, whose bit count passes 2^32, through the public interface in
// one call must give the digest of the same bytes fed in small calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tarvelix.h"
#include "test_helpers_public.h"

namespace {

using tarvelix::testing::bit_count;
using tarvelix::testing::hex_of;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kBytes = 512 * kMiB + 1000;  // 2^32 + 8000 bits

std::vector<std::uint8_t> make_message() {
    std::vector<std::uint8_t> message(kBytes);
    std::uint32_t x = 12345;
    for (auto& byte : message) {
        x = x * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(x >> 24);
    }
    return message;
}

// The first bits of message through Update in pieces of a little over 1 MiB, each far below
// 2^32 bits; the last piece carries any partial byte.
std::string small_calls(int hashbitlen, const std::vector<std::uint8_t>& message,
                        std::uint64_t bits) {
    constexpr std::uint64_t kPieceBits = 8 * (kMiB + 3);
    tarvelix::HashState state;
    EXPECT_EQ(tarvelix::Init(&state, hashbitlen), tarvelix::HASH_SUCCESS);
    for (std::uint64_t at = 0; at < bits; at += kPieceBits) {
        const auto piece = static_cast<std::uint32_t>(std::min(kPieceBits, bits - at));
        EXPECT_EQ(tarvelix::Update(&state, message.data() + at / 8, piece), tarvelix::HASH_SUCCESS);
    }
    EXPECT_EQ(bit_count(state), bits);
    std::uint8_t digest[TARVELIX_MAX_DIGEST_BYTES];
    EXPECT_EQ(tarvelix::Final(&state, digest), tarvelix::HASH_SUCCESS);
    return hex_of(digest, static_cast<std::size_t>(hashbitlen / 8));
}

std::string one_c_call(int hashbitlen, const std::vector<std::uint8_t>& message,
                       std::uint64_t bits) {
    tarvelix_state state;
    EXPECT_EQ(tarvelix_init(&state, hashbitlen), TARVELIX_SUCCESS);
    EXPECT_EQ(tarvelix_update(&state, message.data(), bits), TARVELIX_SUCCESS);
    EXPECT_EQ(bit_count(state), bits);
    std::uint8_t bytes[TARVELIX_MAX_DIGEST_BYTES];
    EXPECT_EQ(tarvelix_final(&state, bytes), TARVELIX_SUCCESS);
    std::uint8_t one_shot[TARVELIX_MAX_DIGEST_BYTES];
    EXPECT_EQ(tarvelix_hash(hashbitlen, message.data(), bits, one_shot), TARVELIX_SUCCESS);
    EXPECT_EQ(std::string(one_shot, one_shot + hashbitlen / 8),
              std::string(bytes, bytes + hashbitlen / 8));
    return hex_of(bytes, static_cast<std::size_t>(hashbitlen / 8));
}

TEST(LongInput, OneCallPastTwoToTheThirtyTwoBitsMatchesSmallCalls) {
    const auto message = make_message();
    const std::uint64_t whole = 8 * std::uint64_t{kBytes};
    ASSERT_GT(whole, std::uint64_t{1} << 32);
    for (const int bits : {224, 512}) {
        SCOPED_TRACE(bits);
        // Whole bytes, and a count that ends 3 bits short of them, inside the last byte.
        const std::string expected = small_calls(bits, message, whole);
        EXPECT_EQ(one_c_call(bits, message, whole), expected);
        tarvelix::Hasher hasher(bits);
        hasher.update(std::span(message));
        EXPECT_EQ(hasher.finalize().hex(), expected);
        EXPECT_EQ(tarvelix::hash(bits, std::span(message)).hex(), expected);

        const std::string partial = small_calls(bits, message, whole - 3);
        EXPECT_EQ(one_c_call(bits, message, whole - 3), partial);
        tarvelix::Hasher partial_hasher(bits);
        partial_hasher.update_bits(std::as_bytes(std::span(message)), whole - 3);
        EXPECT_EQ(partial_hasher.finalize().hex(), partial);
    }
}

}  // namespace
