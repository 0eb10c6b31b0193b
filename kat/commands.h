// SPDX-License-Identifier: MIT
// The three commands of tarvelix-kat: generate, check and respond.
#pragma once

#include <string>
#include <vector>

namespace tarvelix::kat {

// Exit statuses: every answer matched (or the work was done); some answer did not match;
// the run could not do its work (a usage error, a malformed or unreadable file, a failed
// write).
constexpr int kStatusOk = 0;
constexpr int kStatusMismatch = 1;
constexpr int kStatusTrouble = 2;

// Writes the four answer files for each length into directory; stops at the first file that
// cannot be written.
int generate(const std::string& program, const std::vector<int>& lengths,
             const std::string& directory);

// Recomputes every answer of each file ("-": standard input) and reports as sha256sum -c does.
int check(const std::string& program, const std::vector<std::string>& files);

// Writes the request to standard output with its answers filled in, at hashbitlen bits.
int respond(const std::string& program, int hashbitlen, const std::string& request);

}  // namespace tarvelix::kat
