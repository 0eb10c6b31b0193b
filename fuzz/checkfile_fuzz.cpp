// SPDX-License-Identifier: MIT
// Fuzz target: any bytes, read as the lines of a checksum file, must parse without a crash, a
// hang or undefined behaviour; every entry read must come back the same from the line
// tarvelixsum would write for it, and every name must survive escaping and quoting.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "check_line.h"
#include "name_escape.h"
#include "sum_line.h"
#include "tarvelix.h"

namespace {

using namespace tarvelixsum;
using namespace tarvelix::common;

void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "checkfile fuzz: %s\n", what);
    std::abort();
}

void check_round_trip(const CheckEntry& entry) {
    require(tarvelix::is_digest_length(entry.bits), "digest length");
    // A NUL ends a name early, which can leave a GNU line's name empty; no written line has
    // an empty name in that form, so there is nothing to read back.
    if (entry.format == LineFormat::kGnu && entry.name.empty()) return;
    SumStyle style;
    style.bits = entry.bits;
    style.tag = entry.format == LineFormat::kTag;
    style.binary = entry.binary;
    std::string line = sum_line({entry.digest.data(), entry.digest_bytes()}, entry.name, style);
    require(!line.empty() && line.back() == '\n', "written line ends with a newline");
    line.pop_back();
    Spacing fresh = Spacing::kUndecided;
    const ParsedLine again = parse_check_line(line, fresh);
    require(again.kind == LineKind::kEntry, "written line parses");
    require(again.entry.bits == entry.bits, "length read back");
    require(again.entry.digest == entry.digest, "digest read back");
    require(again.entry.name == entry.name, "name read back");
}

void check_escaping(std::string_view name) {
    const auto unescaped = unescape_name(escape_name(name));
    require(unescaped.has_value() && *unescaped == name, "escaping round trip");
    require(!quote_name(name, true).empty() && !quote_name(name, false).empty(), "quoting");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // One spacing for the whole file, as check mode keeps it across lines.
    Spacing spacing = Spacing::kUndecided;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        const ParsedLine parsed = parse_check_line(line, spacing);
        if (parsed.kind == LineKind::kEntry) check_round_trip(parsed.entry);
        check_escaping(line);
        (void)unescape_name(line);
        start = end + 1;
    }
    return 0;
}
