// SPDX-License-Identifier: MIT
// Reading one line of a checksum file: the digest length, the expected digest and the file name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvelixsum {

enum class LineKind {
    kEntry,     // a digest and a file name
    kSkip,      // empty or a comment: not counted at all
    kImproper,  // anything else
};

enum class LineFormat { kGnu, kTag };

// Whether the GNU lines seen so far put the mode character ('*' or ' ') between digest and
// name, or a single space as BSD's reversed output does. The first GNU line decides it for the
// rest of the run, so a name that starts with a space or '*' cannot flip the reading of later
// lines; the caller keeps one value for all checksum files of a run.
enum class Spacing { kUndecided, kModeCharacter, kSingleSpace };

struct CheckEntry {
    int bits = 0;  // 224, 256, 384 or 512
    std::array<std::uint8_t, 64> digest{};
    std::string name;
    LineFormat format = LineFormat::kGnu;
    bool binary = false;  // a '*' mode character; reading is the same either way

    std::size_t digest_bytes() const { return static_cast<std::size_t>(bits / 8); }
};

struct ParsedLine {
    LineKind kind = LineKind::kImproper;
    CheckEntry entry;  // set for kEntry only
};

// Parses one line, without its '\n' (a trailing '\r' is dropped here). Never reads outside line;
// any bytes at all are accepted and give one of the three kinds.
ParsedLine parse_check_line(std::string_view line, Spacing& spacing);

}  // namespace tarvelixsum
