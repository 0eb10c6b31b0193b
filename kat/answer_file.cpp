// SPDX-License-Identifier: MIT
// Reading known-answer files and request files.
#include "answer_file.h"

#include <charconv>
#include <cstdio>

#include "hex.h"

namespace tarvelix::kat {

namespace {

// 2^32 - 1 bits is also the most that one call of the core's Update takes.
constexpr std::uint64_t kMaxLenBits = 0xFFFFFFFFu;
constexpr std::uint64_t kMaxIndex = 0xFFFFFFFFu;

std::string character_name(char c) {
    char text[8];
    // The inner cast keeps a char above 0x7F from being sign-extended where char is signed: byte
    // 0xE9 prints as 0xE9, not 0xFFFFFFE9, which would not fit the buffer either.
    std::snprintf(text, sizeof text, "0x%02X",
                  static_cast<unsigned>(static_cast<unsigned char>(c)));
    return text;
}

// The hex digits as bytes, or a message naming the first character that is not one.
std::optional<std::string> decode_hex(std::string_view key, std::string_view hex,
                                      std::vector<std::uint8_t>& out) {
    // Cleared first, so a refused value leaves out empty instead of holding bytes of an earlier
    // one.
    out.clear();
    for (std::size_t i = 0; i < hex.size(); ++i) {
        if (common::hex_digit_value(hex[i]) < 0)
            return std::string(key) + " holds '" + hex[i] + "', which is not a hexadecimal digit";
    }
    // Tested after the digits, so "12G" is reported for its G and not for its odd length.
    if (hex.size() % 2 != 0) return std::string(key) + " has an odd number of hex digits";
    // The result of parse_hex is dereferenced without a test, so this line depends on both checks
    // above it.
    out = std::move(*common::parse_hex(hex));
    return std::nullopt;
}

// A plain decimal number up to max: digits only, no sign, no leading zeros.
std::optional<std::string> decode_number(std::string_view key, std::string_view text,
                                         std::uint64_t max, std::uint64_t& value) {
    const bool digits_only =
        !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    // "0" passes, while "007" and the empty string are refused.
    if (!digits_only || (text.size() > 1 && text[0] == '0'))
        return std::string(key) + " is not a decimal number";
    // from_chars reports a number beyond 64 bits through ec. One such as 4294967296 parses, and
    // only the comparison with max refuses it when max is 0xFFFFFFFF.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > max)
        return std::string(key) + " is too large (at most " + std::to_string(max) + ")";
    return std::nullopt;
}

}  // namespace

std::string Entry::label() const {
    switch (kind) {
        case EntryKind::kMessage:
            return "Len = " + std::to_string(bits);
        case EntryKind::kRepeat:
            return "Repeat = " + std::to_string(repeat);
        case EntryKind::kSeed:
            return "Seed";
        case EntryKind::kCheckpoint:
            return "j = " + std::to_string(index);
    }
    return {};
}

// Takes one line without its newline and moves the state machine on, appending to done each entry
// that this line completes. Header, comment and empty lines are settled here; all others are split
// into key and value for field().
std::optional<ParseError> Parser::line(std::string_view text, std::vector<Entry>& done) {
    ++line_number_;
    // Files written in text mode on some systems end their lines with "\r\n".
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);

    if (state_ == State::kStart) {
        if (text == "/*") {
            text_messages_ = true;
            header_line_ = line_number_;
            state_ = State::kHeader;
            return std::nullopt;
        }
        // There is no return here: a first line that opens no header is handled below like any
        // other.
        state_ = State::kBetween;
    }
    if (state_ == State::kHeader) {
        if (text == "*/") state_ = State::kBetween;
        return std::nullopt;
    }
    // Tested before the state and the characters, so a comment may stand between Len and Msg
    // without ending the entry, and may hold bytes outside printable ASCII.
    if (!text.empty() && text[0] == '#') return std::nullopt;
    if (text.empty()) {
        // An empty line ends an entry, so it is an error while Msg, Text or MD is still awaited.
        // Extra empty lines between entries change nothing.
        if (auto problem = unfinished()) return problem;
        if (state_ == State::kAfterEntry) state_ = State::kBetween;
        return std::nullopt;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7E)
            return error("unexpected character " + character_name(text[i]) + " in column " +
                         std::to_string(i + 1));
    }
    // The split is at the first " = ", so a value may contain that text itself: "Text = a = b"
    // gives the value "a = b".
    const std::size_t equals = text.find(" = ");
    if (equals == std::string_view::npos || equals == 0)
        return error("not an entry line of the form 'Key = value'");
    return field(text.substr(0, equals), text.substr(equals + 3), done);
}

// The state decides which key may come next. The key is checked before the value is looked at, and
// past the switch it can only be Msg or Text.
std::optional<ParseError> Parser::field(std::string_view key, std::string_view value,
                                        std::vector<Entry>& done) {
    switch (state_) {
        case State::kAfterEntry:
            if (key == "MD" && mode_ == FileMode::kRequest)
                return error("a request holds no MD lines");
            return error("an empty line must end the entry before " + std::string(key));
        case State::kNeedMsg:
            if (key != "Msg") return error(entry_.label() + " is not followed by Msg");
            break;
        case State::kNeedText:
            if (key != "Text") return error(entry_.label() + " is not followed by Text");
            break;
        case State::kNeedMd:
            if (key != "MD") return error(entry_.label() + " is not followed by MD");
            if (auto problem = take_md(value)) return problem;
            complete(done);
            return std::nullopt;
        default:
            return start_entry(key, value, done);
    }

    if (key == "Msg") {
        if (text_messages_) {
            entry_.message.assign(value.begin(), value.end());
            if (entry_.bits % 8 != 0)
                return error(entry_.label() + " is not a whole number of characters");
            // vecwriter shows its empty message as "0": Len = 0 takes any text.
            if (entry_.bits != 0 && entry_.bits != 8 * std::uint64_t{value.size()})
                return error("Msg has " + std::to_string(value.size()) + " characters, but " +
                             entry_.label() + " needs " + std::to_string(entry_.bits / 8));
        } else {
            if (auto problem = decode_hex("Msg", value, entry_.message)) return error(*problem);
            // Len = 0 is written with one placeholder byte, "00". Other lengths round up to whole
            // bytes: Len = 9 needs 2 bytes, so 4 hex digits.
            const std::uint64_t bytes = entry_.bits == 0 ? 1 : (entry_.bits + 7) / 8;
            if (entry_.message.size() != bytes)
                return error("Msg has " + std::to_string(value.size()) + " hex digits, but " +
                             entry_.label() + " needs " + std::to_string(2 * bytes));
            // The bits of a partial last byte are its high ones. Len = 5 leaves 3 spare bits and
            // the mask 0x07, Len = 16 leaves none and the mask 0. For Len = 0 the mask 0xFF
            // requires the whole placeholder to be zero.
            const unsigned spare = static_cast<unsigned>((8 - entry_.bits % 8) % 8);
            const unsigned spare_mask = entry_.bits == 0 ? 0xFFu : (1u << spare) - 1;
            if ((entry_.message.back() & spare_mask) != 0)
                return error("the unused low bits of Msg's last byte are not zero");
            // The placeholder byte is no part of the message, so it is dropped once checked.
            if (entry_.bits == 0) entry_.message.clear();
        }
    } else {  // Text
        // Must come before the next test, which divides by the size of the value.
        if (value.empty()) return error("Text is empty");
        // Dividing the limit avoids a product that could overflow. With a limit of 100 bytes and a
        // Text of 3 characters, 33 repeats (99 bytes) would pass and 34 would not.
        if (entry_.repeat > kMaxRepeatBytes / value.size())
            return error(entry_.label() + " is too large: the message would pass " +
                         std::to_string(kMaxRepeatBytes) + " bytes");
        entry_.text = value;
    }
    entry_.last_line = line_number_;
    // An answer file still owes the MD line; in a request file the entry is complete here.
    if (mode_ == FileMode::kAnswers) {
        state_ = State::kNeedMd;
    } else {
        complete(done);
    }
    return std::nullopt;
}

// Begins a fresh entry and sets which line must follow it. A Seed is complete at once in both
// modes, and a checkpoint is in a request file. The Seed and j branches return early, because the
// end of the function closes the chain.
std::optional<ParseError> Parser::start_entry(std::string_view key, std::string_view value,
                                              std::vector<Entry>& done) {
    entry_ = Entry{};
    entry_.first_line = entry_.last_line = line_number_;
    if (key == "Len") {
        entry_.kind = EntryKind::kMessage;
        if (auto problem = decode_number(key, value, kMaxLenBits, entry_.bits))
            return error(*problem);
        state_ = State::kNeedMsg;
    } else if (key == "Repeat") {
        entry_.kind = EntryKind::kRepeat;
        if (auto problem = decode_number(key, value, kMaxRepeatBytes, entry_.repeat))
            return error(*problem);
        state_ = State::kNeedText;
    } else if (key == "Seed") {
        entry_.kind = EntryKind::kSeed;
        if (auto problem = decode_hex(key, value, entry_.message)) return error(*problem);
        if (entry_.message.size() != kMonteCarloBytes)
            return error("Seed has " + std::to_string(value.size()) + " hex digits, but needs " +
                         std::to_string(2 * kMonteCarloBytes));
        // Opens a new chain: the next checkpoint must be j = 0, and the first MD after it fixes
        // the digest length.
        chain_open_ = true;
        next_index_ = 0;
        chain_bits_ = 0;
        complete(done);
        return std::nullopt;
    } else if (key == "j") {
        entry_.kind = EntryKind::kCheckpoint;
        if (auto problem = decode_number(key, value, kMaxIndex, entry_.index))
            return error(*problem);
        if (!chain_open_) return error("j = " + std::string(value) + " does not follow a Seed");
        // Checkpoints must count 0, 1, 2 and so on, so a gap or a repeated index is refused.
        if (entry_.index != next_index_)
            return error("j = " + std::string(value) + " where j = " + std::to_string(next_index_) +
                         " was expected");
        ++next_index_;
        if (mode_ == FileMode::kAnswers) {
            state_ = State::kNeedMd;
        } else {
            complete(done);
        }
        return std::nullopt;
    } else if (key == "Msg" || key == "Text" || key == "MD") {
        return error(std::string(key) + " does not follow " +
                     (key == "Msg"    ? "a Len line"
                      : key == "Text" ? "a Repeat line"
                                      : "an entry"));
    } else {
        return error("unknown field '" + std::string(key) + "'");
    }
    // Any entry but a checkpoint ends the chain.
    chain_open_ = false;
    return std::nullopt;
}

std::optional<ParseError> Parser::take_md(std::string_view value) {
    std::vector<std::uint8_t> bytes;
    if (auto problem = decode_hex("MD", value, bytes)) return error(*problem);
    // The digest length follows from the number of digits, 64 digits meaning 256 bits; 0 marks a
    // count that fits no digest.
    const int bits = common::digest_bits_of_hex_digits(value.size());
    if (bits == 0)
        return error("MD has " + std::to_string(value.size()) +
                     " hex digits, not 56, 64, 96 or 128");
    if (entry_.kind == EntryKind::kCheckpoint) {
        // Zero means that the chain has no digest yet. After a first MD of 64 digits, chain_bits_
        // is 256 and each later checkpoint must match it; the message turns it back into digits as
        // 256 / 4.
        if (chain_bits_ != 0 && bits != chain_bits_)
            return error("MD has " + std::to_string(value.size()) + " hex digits, but the chain " +
                         "started with " + std::to_string(chain_bits_ / 4));
        chain_bits_ = bits;
    }
    entry_.md = Digest(bytes);
    entry_.md_line = line_number_;
    return std::nullopt;
}

void Parser::complete(std::vector<Entry>& done) {
    done.push_back(std::move(entry_));
    // Resets the moved-from entry so that none of its fields reach the next one. From here, only
    // an empty line or the end of the input may follow, apart from comments.
    entry_ = Entry{};
    state_ = State::kAfterEntry;
}

std::optional<ParseError> Parser::unfinished() const {
    const char* missing = state_ == State::kNeedMsg    ? "Msg"
                          : state_ == State::kNeedText ? "Text"
                          : state_ == State::kNeedMd   ? "MD"
                                                       : nullptr;
    if (missing == nullptr) return std::nullopt;
    // The error points to the line where the entry began, not to the empty line or end of input
    // where the gap was noticed.
    return ParseError{entry_.first_line, entry_.label() + " ends without " + missing};
}

std::optional<ParseError> Parser::end() {
    if (state_ == State::kHeader)
        return error("the comment opened on line " + std::to_string(header_line_) +
                     " is not closed");
    return unfinished();
}

// The lines are views into text, which must outlive them. A final newline adds no empty line:
// "a\nb\n" gives two lines, "a\n\nb" three. Any '\r' stays for Parser::line to remove.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Stops at the first error; the entries completed before it stay in the result beside the error.
ParsedText parse_text(FileMode mode, std::string_view text) {
    ParsedText parsed;
    Parser parser(mode);
    for (const std::string_view line : split_lines(text)) {
        if (line.size() > kMaxLineBytes) {
            // The parser has not been given this line yet, hence the + 1 to its count.
            parsed.error =
                ParseError{parser.line_number() + 1,
                           "line longer than " + std::to_string(kMaxLineBytes) + " bytes"};
            return parsed;
        }
        // The assignment is also the test: an empty optional lets the loop go on.
        if ((parsed.error = parser.line(line, parsed.entries))) return parsed;
    }
    parsed.error = parser.end();
    return parsed;
}

}  // namespace tarvelix::kat
