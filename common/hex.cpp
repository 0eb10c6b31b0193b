// SPDX-License-Identifier: MIT
#include "hex.h"

namespace tarvelix::common {

std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = hex_digit_value(text[2 * i]);
        const int low = hex_digit_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return bytes;
}

int digest_bits_of_hex_digits(std::size_t digits) {
    switch (digits) {
        case 56:
            return 224;
        case 64:
            return 256;
        case 96:
            return 384;
        case 128:
            return 512;
        default:
            return 0;
    }
}

}  // namespace tarvelix::common
