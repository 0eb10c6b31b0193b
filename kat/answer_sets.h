// SPDX-License-Identifier: MIT
// The four known-answer sets that generate writes for each digest length, and the text of
// their entries.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "digest.h"

namespace tarvelix::kat {

enum class SetKind { kShort, kLong, kExtremelyLong, kMonteCarlo };

constexpr SetKind kSetKinds[] = {SetKind::kShort, SetKind::kLong, SetKind::kExtremelyLong,
                                 SetKind::kMonteCarlo};

// "ShortMsgKAT_256.txt" and so on.
std::string set_file_name(SetKind kind, int hashbitlen);

// The whole file, header and entries.
std::string make_answer_file(SetKind kind, int hashbitlen);

// The program and version that the headers name.
std::string_view tool_version();

// The extremely long message: this text, repeated.
constexpr std::string_view kRepeatedText =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno";
constexpr std::uint64_t kRepeatCount = std::uint64_t{1} << 24;

// Monte Carlo checkpoints in a generated file, and in a response to a lone Seed.
constexpr int kMonteCarloCheckpoints = 100;

}  // namespace tarvelix::kat
