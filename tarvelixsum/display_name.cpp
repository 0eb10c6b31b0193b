// SPDX-License-Identifier: MIT
// A file name as the progress display shows it on a terminal.
#include "display_name.h"

#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <utility>
#include <vector>

#include "system.h"

namespace tarvelixsum {

namespace {

// Printable, and not one of the marks that reorder the text around them on a terminal that
// honours them (the bidirectional embeddings, overrides and isolates).
bool printable_wide(wchar_t c) {
    const auto code = static_cast<std::uint32_t>(c);
    if ((code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069)) return false;
    return std::iswprint(static_cast<wint_t>(c)) != 0;
}

// The characters of a name as the display shows them, each with its width in columns.
std::vector<std::pair<std::string, std::size_t>> display_chars(const std::string& name, bool utf8) {
    std::vector<std::pair<std::string, std::size_t>> chars;
    std::mbstate_t state{};
    for (std::size_t at = 0; at < name.size();) {
        const auto byte = static_cast<unsigned char>(name[at]);
        if (!utf8 || byte < 0x80) {
            const bool printable = byte >= 0x20 && byte < 0x7f;
            chars.emplace_back(printable ? std::string(1, name[at]) : "?", 1);
            ++at;
            continue;
        }
        wchar_t wide = 0;
        const std::size_t length = std::mbrtowc(&wide, name.data() + at, name.size() - at, &state);
        if (length == 0 || length > 4) {  // not a character: one mark per byte
            state = {};
            chars.emplace_back("?", 1);
            ++at;
            continue;
        }
        const int width =
            printable_wide(wide) ? tarvelix::system::column_width(static_cast<char32_t>(wide)) : -1;
        if (width < 0) {
            chars.emplace_back("?", 1);
        } else {
            chars.emplace_back(name.substr(at, length), static_cast<std::size_t>(width));
        }
        at += length;
    }
    return chars;
}

}  // namespace

std::string display_name(const std::string& name, bool utf8, std::size_t columns) {
    const auto chars = display_chars(name, utf8);
    std::size_t width = 0;
    for (const auto& c : chars)
        width += c.second;
    std::size_t first = 0;
    std::string text;
    if (width > columns) {
        const std::string mark = "...";
        if (columns < mark.size()) return std::string(columns, '.');
        while (first < chars.size() && width > columns - mark.size())
            width -= chars[first++].second;
        text = mark;
    }
    for (std::size_t i = first; i < chars.size(); ++i)
        text += chars[i].first;
    return text;
}

std::size_t display_width(const std::string& text, bool utf8) {
    std::size_t width = 0;
    for (const auto& c : display_chars(text, utf8))
        width += c.second;
    return width;
}

}  // namespace tarvelixsum
