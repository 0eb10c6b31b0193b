// SPDX-License-Identifier: MIT
// The lines tarvelixsum prints.
#include "sum_line.h"

#include "hex.h"
#include "name_escape.h"

namespace tarvelixsum {

using tarvelix::to_hex;
using tarvelix::common::escape_name;
using tarvelix::common::needs_escape;

std::string sum_line(std::span<const std::uint8_t> digest, std::string_view name,
                     const SumStyle& style) {
    std::string line;
    if (style.no_names) {
        line = to_hex(digest);
    } else {
        const bool escape = style.delimiter == '\n' && needs_escape(name);
        const std::string shown = escape ? escape_name(name) : std::string(name);
        if (escape) line += '\\';
        if (style.tag) {
            line += "TARVELIX-" + std::to_string(style.bits) + " (" + shown + ") = ";
            line += to_hex(digest);
        } else {
            line += to_hex(digest);
            line += style.binary ? " *" : "  ";
            line += shown;
        }
    }
    line += style.delimiter;
    return line;
}

std::string check_name(std::string_view name) {
    return needs_escape(name) ? '\\' + escape_name(name) : std::string(name);
}

}  // namespace tarvelixsum
