// SPDX-License-Identifier: MIT
// How names appear in checksum lines and in messages.
#include "name_escape.h"

#include <cstdint>

namespace tarvelix::common {

bool needs_escape(std::string_view name) {
    // A search for each character is quicker than one pass that tests each byte three ways (or
    // find_first_of, which searches the three characters for each byte).
    return name.find('\\') != std::string_view::npos || name.find('\n') != std::string_view::npos ||
           name.find('\r') != std::string_view::npos;
}

std::string escape_name(std::string_view name) {
    std::string text;
    text.reserve(name.size());
    for (const char c : name) {
        switch (c) {
            case '\\':
                text += "\\\\";
                break;
            case '\n':
                text += "\\n";
                break;
            case '\r':
                text += "\\r";
                break;
            default:
                text += c;
                break;
        }
    }
    return text;
}

std::optional<std::string> unescape_name(std::string_view text) {
    std::string name;
    name.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            name += text[i];
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
            case '\\':
                name += '\\';
                break;
            case 'n':
                name += '\n';
                break;
            case 'r':
                name += '\r';
                break;
            default:
                return std::nullopt;
        }
    }
    return name;
}

namespace {

// One character of a name: a single byte, or a whole UTF-8 sequence.
struct Glyph {
    std::string_view bytes;
    bool printable;
};

// The length of the well-formed UTF-8 sequence at the start of s and its code point, or 0.
std::size_t utf8_sequence(std::string_view s, std::uint32_t& code_point) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t lead = byte(0);
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0Fu;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code_point = code_point << 6 | (byte(i) & 0x3Fu);
    }
    return length;
}

// C1 controls and noncharacters are not printable; everything else that decodes is taken to be,
// as the C library's tables say for every assigned character.
bool printable_code_point(std::uint32_t c) {
    return c >= 0xA0 && !(c >= 0xFDD0 && c <= 0xFDEF) && (c & 0xFFFE) != 0xFFFE;
}

// Calls take(glyph, index) for each character of name in turn. Nothing is kept, so a name of any
// length costs no memory beyond its own.
template <typename Take>
void for_each_glyph(std::string_view name, bool utf8, Take take) {
    std::size_t index = 0;
    for (std::size_t i = 0; i < name.size(); ++index) {
        const auto c = static_cast<unsigned char>(name[i]);
        std::uint32_t code_point = 0;
        std::size_t length = 0;
        if (utf8 && c >= 0x80) length = utf8_sequence(name.substr(i), code_point);
        if (length > 0) {
            take(Glyph{name.substr(i, length), printable_code_point(code_point)}, index);
            i += length;
        } else {
            take(Glyph{name.substr(i, 1), c >= 0x20 && c < 0x7F}, index);
            ++i;
        }
    }
}

void append_c_escape(std::string& out, unsigned char c) {
    static constexpr char kLetters[] = "abtnvfr";  // for the codes 7 to 13
    out += '\\';
    if (c >= 7 && c <= 13) {
        out += kLetters[c - 7];
    } else {
        out += static_cast<char>('0' + (c >> 6));
        out += static_cast<char>('0' + ((c >> 3) & 7));
        out += static_cast<char>('0' + (c & 7));
    }
}

struct Rendering {
    std::string text;
    bool in_dollar_quote;
};

// Single quotes, with '\'' for a quote and $'...' runs for unprintable bytes. coreutils renders
// a name holding a quote twice and starts the second pass still thinking a $'...' run is open
// when the first one ended in one; the second pass is what it prints, so it is reproduced here.
Rendering single_quoted(std::string_view name, bool utf8, bool in_dollar_quote) {
    std::string out = "'";
    out.reserve(name.size() + 2);
    for_each_glyph(name, utf8, [&](const Glyph& g, std::size_t) {
        if (g.bytes == "'") {
            out += "'\\''";
            in_dollar_quote = false;
        } else if (!g.printable) {
            if (!in_dollar_quote) out += "'$'";
            in_dollar_quote = true;
            for (const char c : g.bytes)
                append_c_escape(out, static_cast<unsigned char>(c));
        } else {
            if (in_dollar_quote) out += "''";
            in_dollar_quote = false;
            out += g.bytes;
        }
    });
    out += '\'';
    return {out, in_dollar_quote};
}

}  // namespace

std::string quote_name(std::string_view name, bool utf8) {
    if (name.empty()) return "''";
    // A character may force quoting, and may or may not be safe inside double quotes; a name
    // whose only trouble is a single quote is shown in double quotes instead of '\''.
    bool quote = false, double_quote_safe = true, has_single_quote = false;
    for_each_glyph(name, utf8, [&](const Glyph& g, std::size_t k) {
        bool forces = false, safe = true;
        if (!g.printable) {
            forces = true;
            safe = false;
        } else if (g.bytes.size() == 1) {
            const char c = g.bytes[0];
            const bool first = k == 0;
            if (c == ' ' || c == ':') {
                forces = true;
            } else if (c == '\'') {
                forces = true;
                has_single_quote = true;
            } else if (c == '#' || c == '~') {
                forces = first;
                safe = first;
            } else if (c == '{' || c == '}') {
                forces = name.size() == 1;
                safe = forces;
            } else if (std::string_view("!\"$&()*;<=>?[\\^`|").find(c) != std::string_view::npos) {
                forces = true;
                safe = false;
            }
        }
        quote = quote || forces;
        double_quote_safe = double_quote_safe && safe;
    });
    if (!quote) return std::string(name);
    if (has_single_quote && double_quote_safe) return '"' + std::string(name) + '"';
    Rendering rendering = single_quoted(name, utf8, false);
    if (has_single_quote && rendering.in_dollar_quote) rendering = single_quoted(name, utf8, true);
    return rendering.text;
}

}  // namespace tarvelix::common
