// SPDX-License-Identifier: MIT
#include "hex.h"

namespace tarvelix::common {

std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes(text.size() / 2);
    if (decode_hex_prefix(text, bytes) != text.size()) return std::nullopt;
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
