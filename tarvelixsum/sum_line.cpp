// SPDX-License-Identifier: MIT
// The lines tarvelixsum prints.
#include "sum_line.h"

#include "hex.h"
#include "name_escape.h"
#include "tarvelix.h"

namespace tarvelixsum {

using tarvelix::common::escape_name;
using tarvelix::common::needs_escape;

namespace {

void append_hex(std::string& line, std::span<const std::uint8_t> digest) {
    const std::size_t at = line.size();
    line.resize(at + 2 * digest.size());
    // Its terminating zero lands on the string's own.
    tarvelix_hex(digest.data(), digest.size(), line.data() + at, 0);
}

void append_name(std::string& line, std::string_view name, bool escape) {
    if (escape) {
        line += escape_name(name);
    } else {
        line += name;
    }
}

}  // namespace

void append_sum_line(std::string& line, std::span<const std::uint8_t> digest, std::string_view name,
                     const SumStyle& style) {
    if (style.no_names) {
        append_hex(line, digest);
    } else {
        const bool escape = style.delimiter == '\n' && needs_escape(name);
        if (escape) line += '\\';
        if (style.tag) {
            line += "TARVELIX-";
            line += std::to_string(style.bits);
            line += " (";
            append_name(line, name, escape);
            line += ") = ";
            append_hex(line, digest);
        } else {
            append_hex(line, digest);
            line += style.binary ? " *" : "  ";
            append_name(line, name, escape);
        }
    }
    line += style.delimiter;
}

std::string sum_line(std::span<const std::uint8_t> digest, std::string_view name,
                     const SumStyle& style) {
    std::string line;
    append_sum_line(line, digest, name, style);
    return line;
}

void append_check_name(std::string& line, std::string_view name) {
    const bool escape = needs_escape(name);
    if (escape) line += '\\';
    append_name(line, name, escape);
}

}  // namespace tarvelixsum
