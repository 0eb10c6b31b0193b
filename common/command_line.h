// SPDX-License-Identifier: MIT
// What the command lines of tarvelixsum, tarvelix-kat and tarvelix-forge say alike, in GNU's
// conventions: the --version line, the hint after a usage error and its status, how a value is
// quoted, how a digest length or a count is read, and the real option a mistyped one meant.
#pragma once

#include <getopt.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvelix::common {

// A usage error ends the run with the status sha256sum gives the same mistake.
inline constexpr int kUsageStatus = 1;

// "PROGRAM (Tarvelix) VERSION\n": the program's own name, not the name it was started by.
std::string version_text(std::string_view program, std::string_view version);

// "Try 'PROGRAM --help' for more information.\n", with the name the program was started by.
std::string help_hint(std::string_view program);

// A value quoted for a message, on one line: 'text', with a backslash, a quote and every byte
// that is not printable ASCII written as a C escape, whatever the locale.
std::string quoted(std::string_view text);

// A digest length as the command lines take it: decimal digits only (leading zeros allowed, as
// GNU's tools read numbers), naming one of the four lengths.
std::optional<int> parse_digest_length(std::string_view text);
// "invalid length: 'TEXT': the length must be 224, 256, 384 or 512"
std::string invalid_length(std::string_view text);

// A count from low to high in decimal digits only (leading zeros allowed).
std::optional<long> parse_count(std::string_view text, long low, long high);
// "invalid number of WHAT: 'TEXT': it must be from LOW to HIGH"
std::string invalid_count(std::string_view what, std::string_view text, long low, long high);

// The word of choices that typed was most likely meant to be, within a couple of typing slips
// (a letter left out, added, changed or two swapped), or nothing when none is that close.
std::optional<std::string_view> closest(std::string_view typed,
                                        std::span<const std::string_view> choices);

// Right after getopt_long has returned '?' over argv: when what it refused is a long option
// ("--name" or "--name=value", told by optopt 0 and found at argv[optind - 1]) that names no
// option of options even as an abbreviation, and one option is close to it, "did you mean
// '--NAME'?"; otherwise nothing (getopt_long's own message says the rest).
std::optional<std::string> did_you_mean(char* const* argv, std::span<const option> options);

}  // namespace tarvelix::common
