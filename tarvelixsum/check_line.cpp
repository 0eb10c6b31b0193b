// SPDX-License-Identifier: MIT
// Reading one line of a checksum file.
#include "check_line.h"

#include <optional>

#include "hex.h"
#include "name_escape.h"
#include "tarvelix.h"

namespace tarvelixsum {

using tarvelix::common::decode_hex_prefix;
using tarvelix::common::digest_bits_of_hex_digits;
using tarvelix::common::unescape_name;

namespace {

constexpr std::string_view kTag = "TARVELIX-";

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Names and digests end at a NUL byte, as they would in a C string; what follows is ignored.
std::string_view up_to_nul(std::string_view s) {
    return s.substr(0, s.find('\0'));
}

// Unescapes the whole field first, so a bad escape after a NUL still spoils the line.
std::optional<std::string> take_name(std::string_view field, bool escaped) {
    std::string name;
    if (escaped) {
        auto unescaped = unescape_name(field);
        if (!unescaped) return std::nullopt;
        name = std::move(*unescaped);
        name.resize(up_to_nul(name).size());
    } else {
        name = up_to_nul(field);
    }
    return name;
}

bool store_digest(std::string_view hex, CheckEntry& entry) {
    const std::size_t bytes = entry.digest_bytes();
    return hex.size() == bytes * 2 &&
           decode_hex_prefix(hex, std::span(entry.digest).first(bytes)) == hex.size();
}

// TARVELIX-N (name) = digest, the blanks optional; s starts just after "TARVELIX-".
bool parse_tag(std::string_view s, bool escaped, CheckEntry& entry) {
    std::size_t i = 0;
    for (const int bits : tarvelix::kDigestLengths) {
        const std::string number = std::to_string(bits);
        if (s.substr(0, number.size()) == number) {
            entry.bits = bits;
            i = number.size();
            break;
        }
    }
    if (entry.bits == 0) return false;
    if (i < s.size() && s[i] == ' ') ++i;
    if (i >= s.size() || s[i] != '(') return false;
    s.remove_prefix(i + 1);
    // The name runs to the last ')', so names may hold parentheses themselves.
    const std::size_t close = s.rfind(')');
    if (close == std::string_view::npos) return false;
    auto name = take_name(s.substr(0, close), escaped);
    if (!name) return false;
    std::size_t j = close + 1;
    while (j < s.size() && is_blank(s[j]))
        ++j;
    if (j >= s.size() || s[j] != '=') return false;
    ++j;
    while (j < s.size() && is_blank(s[j]))
        ++j;
    if (!store_digest(up_to_nul(s.substr(j)), entry)) return false;
    entry.name = std::move(*name);
    entry.format = LineFormat::kTag;
    return true;
}

// digest, a blank, then the mode character and the name; s starts at the digest.
bool parse_gnu(std::string_view s, bool escaped, Spacing& spacing, CheckEntry& entry) {
    // The digits are decoded as they are counted; a run longer than any digest counts as one.
    const std::size_t digits = decode_hex_prefix(s, entry.digest);
    entry.bits = digest_bits_of_hex_digits(digits);
    // Room for the digest, the blank and at least one more character.
    if (entry.bits == 0 || s.size() < digits + 2 || !is_blank(s[digits])) return false;
    std::size_t i = digits + 1;
    const bool single_space = s.size() - i == 1 || (s[i] != ' ' && s[i] != '*');
    if (single_space) {
        if (spacing == Spacing::kModeCharacter) return false;
        spacing = Spacing::kSingleSpace;
    } else if (spacing != Spacing::kSingleSpace) {
        spacing = Spacing::kModeCharacter;
        entry.binary = s[i] == '*';
        ++i;
    }
    // Every byte after the mode character belongs to the name, blanks included.
    auto name = take_name(s.substr(i), escaped);
    if (!name) return false;
    entry.name = std::move(*name);
    entry.format = LineFormat::kGnu;
    return true;
}

}  // namespace

ParsedLine parse_check_line(std::string_view line, Spacing& spacing) {
    ParsedLine parsed;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') {
        parsed.kind = LineKind::kSkip;
        return parsed;
    }
    std::size_t i = 0;
    while (i < line.size() && is_blank(line[i]))
        ++i;
    const bool escaped = i < line.size() && line[i] == '\\';
    if (escaped) ++i;
    const std::string_view rest = line.substr(i);
    bool ok = false;
    if (rest.substr(0, kTag.size() - 1) == kTag.substr(0, kTag.size() - 1)) {
        ok = rest.substr(0, kTag.size()) == kTag &&
             parse_tag(rest.substr(kTag.size()), escaped, parsed.entry);
    } else {
        ok = parse_gnu(rest, escaped, spacing, parsed.entry);
    }
    parsed.kind = ok ? LineKind::kEntry : LineKind::kImproper;
    if (!ok) parsed.entry = CheckEntry{};
    return parsed;
}

}  // namespace tarvelixsum
