// SPDX-License-Identifier: MIT
// tarvelix-kat: writes, checks and answers the Tarvelix-1 known-answer files.
#include <cstdio>
#include <new>

#include "commands.h"
#include "options.h"
#include "system.h"

int main(int argc, char** argv) {
    using namespace tarvelix::kat;
    // The files it prints are byte for byte those it writes, on every system.
    tarvelix::system::binary_standard_streams();
    const std::string program = argc > 0 ? argv[0] : "tarvelix-kat";
    Options options;
    if (const auto status = parse_options(argc, argv, options)) return *status;
    try {
        switch (options.command) {
            case Command::kGenerate:
                return generate(program, options.lengths, options.directory);
            case Command::kCheck:
                return check(program, options.operands);
            case Command::kRespond:
                return respond(program, options.lengths.front(), options.operands.front());
        }
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", program.c_str());
    }
    return kStatusTrouble;
}
