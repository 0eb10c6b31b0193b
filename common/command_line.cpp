// SPDX-License-Identifier: MIT
#include "command_line.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "tarvelix.h"

namespace tarvelix::common {

std::string version_text(std::string_view program, std::string_view version) {
    return std::string(program) + " (Tarvelix) " + std::string(version) + "\n";
}

std::string help_hint(std::string_view program) {
    return "Try '" + std::string(program) + " --help' for more information.\n";
}

std::string quoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '\'') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte < 0x7f) {
            out += c;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", byte);
            out += escape;
        }
    }
    return out + "'";
}

std::optional<long> parse_count(std::string_view text, long low, long high) {
    if (text.empty()) return std::nullopt;
    long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > high) return std::nullopt;
    }
    if (value < low) return std::nullopt;
    return value;
}

std::optional<int> parse_digest_length(std::string_view text) {
    const auto bits = parse_count(text, 0, 512);
    if (!bits || !is_digest_length(static_cast<int>(*bits))) return std::nullopt;
    return static_cast<int>(*bits);
}

std::string invalid_length(std::string_view text) {
    return "invalid length: " + quoted(text) + ": the length must be 224, 256, 384 or 512";
}

std::string invalid_count(std::string_view what, std::string_view text, long low, long high) {
    return "invalid number of " + std::string(what) + ": " + quoted(text) + ": it must be from " +
           std::to_string(low) + " to " + std::to_string(high);
}

namespace {

// Edits from a to b, a swap of two neighbours counting as one.
std::size_t slips(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

}  // namespace

std::optional<std::string_view> closest(std::string_view typed,
                                        std::span<const std::string_view> choices) {
    std::optional<std::string_view> best;
    std::size_t best_slips = 0;
    for (const std::string_view choice : choices) {
        // One slip in a short word, two in one of six letters or more: further than that, the
        // guess would be wrong as often as right.
        const std::size_t allowed = choice.size() >= 6 ? 2 : 1;
        const std::size_t n = slips(typed, choice);
        if (n <= allowed && (!best || n < best_slips)) {
            best = choice;
            best_slips = n;
        }
    }
    return best;
}

std::optional<std::string> did_you_mean(char* const* argv, std::span<const option> options) {
    if (optopt != 0 || optind < 1) return std::nullopt;
    const std::string_view argument = argv[optind - 1];
    if (!argument.starts_with("--") || argument.size() == 2) return std::nullopt;
    std::string_view name = argument.substr(2);
    name = name.substr(0, name.find('='));
    std::vector<std::string_view> names;
    for (const option& o : options) {
        if (o.name == nullptr) break;
        const std::string_view known = o.name;
        // An abbreviation getopt_long found ambiguous: it has listed the candidates itself.
        if (known.starts_with(name)) return std::nullopt;
        names.push_back(known);
    }
    const auto meant = closest(name, names);
    if (!meant) return std::nullopt;
    return "did you mean '--" + std::string(*meant) + "'?";
}

}  // namespace tarvelix::common
