// The lines tarvelixsum prints.
#include "sum_line.h"

#include "name_escape.h"

namespace tarvelixsum {

std::string lower_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

std::string sum_line(std::span<const std::uint8_t> digest, std::string_view name,
                     const SumStyle& style) {
    std::string line;
    if (style.no_names) {
        line = lower_hex(digest);
    } else {
        const bool escape = style.delimiter == '\n' && needs_escape(name);
        const std::string shown = escape ? escape_name(name) : std::string(name);
        if (escape) line += '\\';
        if (style.tag) {
            line += "TARVELIX-" + std::to_string(style.bits) + " (" + shown + ") = ";
            line += lower_hex(digest);
        } else {
            line += lower_hex(digest);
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
