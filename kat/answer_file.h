// SPDX-License-Identifier: MIT
// Reading known-answer files and request files: the competition's Len/Msg/MD entries,
// Repeat/Text/MD, a Monte Carlo Seed followed by j/MD checkpoints, and the files vecwriter
// writes (a /* */ header, Msg as text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "digest.h"

namespace tarvelix::kat {

// Lines longer than this are refused, so that a file without line breaks cannot take all
// memory. The longest lines of the shipped files are under 9000 bytes.
constexpr std::size_t kMaxLineBytes = std::size_t{16} << 20;
// The most bytes a Repeat entry may ask to hash: about a minute at the core's speed.
constexpr std::uint64_t kMaxRepeatBytes = std::uint64_t{1} << 36;

enum class EntryKind { kMessage, kRepeat, kSeed, kCheckpoint };

struct Entry {
    EntryKind kind = EntryKind::kMessage;
    std::size_t first_line = 0;         // the Len, Repeat, Seed or j line
    std::size_t last_line = 0;          // the line an answer follows: Msg, Text, Seed or j
    std::uint64_t bits = 0;             // Len
    std::vector<std::uint8_t> message;  // Msg as bytes, or the Seed
    std::uint64_t repeat = 0;
    std::string text;
    std::uint64_t index = 0;  // j
    std::optional<Digest> md;
    std::size_t md_line = 0;

    // "Len = 1234", "Repeat = 16777216", "Seed" or "j = 5", for messages about the entry.
    std::string label() const;
};

// Answer files must give every MD; request files must give none.
enum class FileMode { kAnswers, kRequest };

struct ParseError {
    std::size_t line;
    std::string message;
};

// Takes a file line by line. The form is set by the first line: "/*" opens vecwriter's
// header, and then Msg is text whose Len counts its bits (0 for vecwriter's empty message,
// whatever the text shows); otherwise Msg is hexadecimal.
class Parser {
  public:
    explicit Parser(FileMode mode) : mode_(mode) {}

    // The next line, without its '\n' (a '\r' before it is dropped too). The entries it
    // completes are appended to done.
    std::optional<ParseError> line(std::string_view text, std::vector<Entry>& done);
    // The end of the file: an entry still open is truncated.
    std::optional<ParseError> end();

    std::size_t line_number() const { return line_number_; }

  private:
    enum class State { kStart, kHeader, kBetween, kAfterEntry, kNeedMsg, kNeedText, kNeedMd };

    std::optional<ParseError> field(std::string_view key, std::string_view value,
                                    std::vector<Entry>& done);
    std::optional<ParseError> start_entry(std::string_view key, std::string_view value,
                                          std::vector<Entry>& done);
    std::optional<ParseError> take_md(std::string_view value);
    void complete(std::vector<Entry>& done);
    std::optional<ParseError> unfinished() const;
    ParseError error(std::string message) const { return {line_number_, std::move(message)}; }

    FileMode mode_;
    State state_ = State::kStart;
    bool text_messages_ = false;  // vecwriter's form
    std::size_t line_number_ = 0;
    std::size_t header_line_ = 0;
    Entry entry_;
    // The Monte Carlo chain that j entries continue, if one is open.
    bool chain_open_ = false;
    std::uint64_t next_index_ = 0;
    int chain_bits_ = 0;
};

struct ParsedText {
    std::vector<Entry> entries;
    std::optional<ParseError> error;
};

// A whole file held in memory.
ParsedText parse_text(FileMode mode, std::string_view text);

// Splits text into lines as the parser takes them: each without its '\n'; a last line without
// one counts too.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace tarvelix::kat
