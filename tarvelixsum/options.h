// SPDX-License-Identifier: MIT
// The command line of tarvelixsum.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "output.h"

namespace tarvelixsum {

// --quiet, --status and --warn each cancel the others, as in coreutils: the last one counts.
enum class Verbosity { kNormal, kQuiet, kStatus, kWarn };

struct Options {
    bool check = false;
    int binary = -1;  // -1 unless -b (1), -t (0) or --tag (1) was given
    bool tag = false;
    char delimiter = '\n';
    int bits = 256;
    unsigned jobs = 1;
    bool no_names = false;
    bool progress = false;
    bool ignore_missing = false;
    bool strict = false;
    Verbosity verbosity = Verbosity::kNormal;
    std::vector<std::string> files;  // "-" when none were given
};

// The processors this process may run on.
unsigned available_processors();

// Fills options, or returns the exit status when the run ends here: --help, --version, or an
// option error (reported on out).
std::optional<int> parse_options(int argc, char** argv, Output& out, Options& options);

}  // namespace tarvelixsum
