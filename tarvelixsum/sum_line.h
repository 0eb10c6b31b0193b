// SPDX-License-Identifier: MIT
// The lines tarvelixsum prints: a file's checksum, and a checked file's name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarvelixsum {

struct SumStyle {
    int bits = 256;
    bool tag = false;       // TARVELIX-N (name) = digest
    bool binary = false;    // '*' as the mode character of the GNU form
    bool no_names = false;  // the digest alone
    char delimiter = '\n';  // NUL also turns off escaping, the name being unambiguous then
};

// One whole output line, delimiter included, appended to line.
void append_sum_line(std::string& line, std::span<const std::uint8_t> digest, std::string_view name,
                     const SumStyle& style);
std::string sum_line(std::span<const std::uint8_t> digest, std::string_view name,
                     const SumStyle& style);

// A name as check mode prints it before ": OK": escaped the same way as in a checksum line.
void append_check_name(std::string& line, std::string_view name);

}  // namespace tarvelixsum
