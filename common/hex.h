// SPDX-License-Identifier: MIT
// Reading hexadecimal text back into bytes; writing it is tarvelix::to_hex (tarvelix.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvelix.h"

namespace tarvelix::common {

namespace detail {

inline constexpr std::array<std::int8_t, 256> kHexDigitValues = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (int c = '0'; c <= '9'; ++c)
        values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) {
        values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
        values[static_cast<std::size_t>(c - 'a' + 'A')] = static_cast<std::int8_t>(c - 'a' + 10);
    }
    return values;
}();

}  // namespace detail

// The value of one hexadecimal digit of either case, or -1. A table, inline: checking a list
// looks at every digit of every line.
inline int hex_digit_value(char c) {
    return detail::kHexDigitValues[static_cast<unsigned char>(c)];
}

// How many hexadecimal digits text starts with, counted up to one more than out holds digits
// for (so a run too long for out shows as such); those that fit are decoded into out, two a
// byte, in the same pass. Bytes of out past the digits found are left unspecified.
inline std::size_t decode_hex_prefix(std::string_view text, std::span<std::uint8_t> out) {
    std::size_t i = 0;
    for (std::uint8_t& byte : out) {
        if (i + 1 >= text.size()) break;
        const int high = hex_digit_value(text[i]);
        const int low = hex_digit_value(text[i + 1]);
        if ((high | low) < 0) return high < 0 ? i : i + 1;
        byte = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return i < text.size() && hex_digit_value(text[i]) >= 0 ? i + 1 : i;
}

// The bytes that text spells with two digits of either case each; nullopt for an odd number of
// digits or anything that is not one.
std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view text);

// The digest length in bits that a digest of this many hex digits has, or 0.
int digest_bits_of_hex_digits(std::size_t digits);

}  // namespace tarvelix::common
