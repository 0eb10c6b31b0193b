// SPDX-License-Identifier: MIT
// How names appear in checksum lines (backslash escapes) and in messages (shell-style quoting).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvelix::common {

// A checksum line naming a file with a backslash, newline or carriage return would be ambiguous
// or split in two, so such names are escaped and the line marked with a leading backslash.
bool needs_escape(std::string_view name);

// The name with each backslash, newline and carriage return written as \\, \n and \r.
std::string escape_name(std::string_view name);

// Undoes escape_name. Any other backslash sequence, or a backslash at the end, is not something
// escape_name writes, so it gives nullopt rather than a guess.
std::optional<std::string> unescape_name(std::string_view text);

// The name as coreutils shows it in a message: bare when a shell would read it back as the same
// single word, otherwise quoted so that it can be pasted into a shell, unprintable bytes written
// as $'\ooo'. With utf8, well-formed printable UTF-8 sequences count as printable characters.
std::string quote_name(std::string_view name, bool utf8);

}  // namespace tarvelix::common
