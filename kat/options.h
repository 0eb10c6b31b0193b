// SPDX-License-Identifier: MIT
// The command line of tarvelix-kat.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarvelix::kat {

enum class Command { kGenerate, kCheck, kRespond };

struct Options {
    Command command = Command::kCheck;
    std::vector<int> lengths;  // generate: all four when none was given; respond: the first
    std::string directory = ".";
    std::vector<std::string> operands;
};

// Fills options, or returns the exit status when the run ends here: --help, --version, or a
// usage error (reported on standard error).
std::optional<int> parse_options(int argc, char** argv, Options& options);

}  // namespace tarvelix::kat
