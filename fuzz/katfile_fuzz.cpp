// SPDX-License-Identifier: MIT
// Fuzz target: any bytes, read as a known-answer file and as a request, must parse without a
// crash, a hang or undefined behaviour; the entries read must be consistent, and written out
// again in the canonical form they must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "answer_file.h"
#include "tarvelix.h"

namespace {

using namespace tarvelix::kat;

void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "katfile fuzz: %s\n", what);
    std::abort();
}

// The entries in the form generate writes, or in vecwriter's form.
std::string canonical(const std::vector<Entry>& entries, bool text_messages) {
    std::string file = text_messages ? "/*\n*/\n" : "# canonical\n";
    for (const Entry& entry : entries) {
        file += '\n';
        switch (entry.kind) {
            case EntryKind::kMessage:
                file += "Len = " + std::to_string(entry.bits) + "\nMsg = ";
                if (text_messages) {
                    file.append(entry.message.begin(), entry.message.end());
                } else {
                    file += entry.bits == 0 ? "00" : hex_text(entry.message);
                }
                file += '\n';
                break;
            case EntryKind::kRepeat:
                file +=
                    "Repeat = " + std::to_string(entry.repeat) + "\nText = " + entry.text + "\n";
                break;
            case EntryKind::kSeed:
                file += "Seed = " + hex_text(entry.message) + "\n";
                break;
            case EntryKind::kCheckpoint:
                file += "j = " + std::to_string(entry.index) + "\n";
                break;
        }
        if (entry.md) file += "MD = " + entry.md->hex(tarvelix::HexCase::upper) + "\n";
    }
    return file;
}

void check_entries(const ParsedText& parsed, FileMode mode) {
    std::size_t previous_line = 0;
    for (const Entry& entry : parsed.entries) {
        require(entry.first_line > previous_line, "entries in line order");
        require(entry.first_line <= entry.last_line, "entry lines in order");
        require(
            entry.md.has_value() == (mode == FileMode::kAnswers && entry.kind != EntryKind::kSeed),
            "MD given exactly where an answer belongs");
        if (entry.md) {
            const int bits = entry.md->bits();
            require(tarvelix::is_digest_length(bits), "digest length");
            require(entry.md_line > entry.last_line, "MD after its entry");
        }
        if (entry.kind == EntryKind::kSeed)
            require(entry.message.size() == kMonteCarloBytes, "seed length");
        if (entry.kind == EntryKind::kRepeat)
            require(!entry.text.empty() && entry.repeat <= kMaxRepeatBytes / entry.text.size(),
                    "repeat bounded");
        previous_line = entry.md ? entry.md_line : entry.last_line;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool text_messages =
        text.starts_with("/*\n") || text.starts_with("/*\r\n") || text == "/*";
    for (const FileMode mode : {FileMode::kAnswers, FileMode::kRequest}) {
        const ParsedText parsed = parse_text(mode, text);
        check_entries(parsed, mode);
        if (parsed.error) continue;
        for (const Entry& entry : parsed.entries) {
            if (entry.kind == EntryKind::kMessage && !text_messages)
                require(entry.message.size() == (entry.bits + 7) / 8, "message bytes for Len");
        }
        const ParsedText again = parse_text(mode, canonical(parsed.entries, text_messages));
        require(!again.error, "canonical form parses");
        require(again.entries.size() == parsed.entries.size(), "canonical form keeps entries");
        for (std::size_t i = 0; i < again.entries.size(); ++i) {
            const Entry& a = parsed.entries[i];
            const Entry& b = again.entries[i];
            require(a.kind == b.kind && a.bits == b.bits && a.message == b.message &&
                        a.repeat == b.repeat && a.text == b.text && a.index == b.index &&
                        a.md == b.md,
                    "canonical form reads back the same");
        }
    }
    return 0;
}
