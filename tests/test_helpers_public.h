// SPDX-License-Identifier: MIT
// The small helpers every kind of test uses, on the public interface alone (so that the tests
// linked against tarvelix::tarvelix only can use them too): the digest lengths, hexadecimal
// text, a record full of junk and the record's bit count. Header-only, no test framework.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "tarvelix.h"

namespace tarvelix::testing {

using ::tarvelix::kDigestLengths;

// Two hexadecimal digits per byte: upper case as the known answers are written, lower case as
// tarvelixsum prints digests.
inline std::string hex(std::span<const std::uint8_t> bytes, HexCase letter_case = HexCase::upper) {
    return to_hex(bytes, letter_case);
}
inline std::string hex_of(const std::uint8_t* bytes, std::size_t size) {
    return hex({bytes, size}, HexCase::lower);
}

// The text with A to F in lower case, for comparing upper-case answers with printed digests.
inline std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A record full of junk (every byte 0xA5, so no digest length either), so that a field the core
// forgets to set, or writes when it must not, shows.
inline HashState junk_record() {
    HashState state;
    std::memset(&state, 0xA5, sizeof state);
    return state;
}

// The 64-bit bit count in lengthcount[1..8], and setting it.
inline std::uint64_t bit_count(const HashState& state) {
    std::uint64_t count = 0;
    for (int i = 1; i <= 8; ++i)
        count = count << 8 | state.lengthcount[i];
    return count;
}
inline void set_bit_count(HashState& state, std::uint64_t count) {
    for (int i = 8; i >= 1; --i, count >>= 8)
        state.lengthcount[i] = static_cast<std::uint8_t>(count);
}

}  // namespace tarvelix::testing
