// SPDX-License-Identifier: MIT
// Reading hexadecimal text back into bytes; writing it is tarvelix::to_hex (tarvelix.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvelix.h"

namespace tarvelix::common {

// The value of one hexadecimal digit of either case, or -1. Inline: checking a list reads
// every digit of every line three times.
inline int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes that text spells with two digits of either case each; nullopt for an odd number of
// digits or anything that is not one.
std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view text);

// The digest length in bits that a digest of this many hex digits has, or 0.
int digest_bits_of_hex_digits(std::size_t digits);

}  // namespace tarvelix::common
