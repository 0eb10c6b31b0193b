// SPDX-License-Identifier: MIT
// The command line of tarvelix-kat.
#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "answer_sets.h"
#include "commands.h"
#include "digest.h"

namespace tarvelix::kat {

namespace {

// Turns the arguments into a filled Options or into the exit status of a run that ends here. The
// command word is read first, because it decides which options are allowed; getopt_long then takes
// the rest, and a last step for each command checks the operands and fills in default lengths.
// Help and version text go to standard output and are flushed before their status is returned,
// while usage errors go to standard error with status 2. The enum's values start at 256, above
// every unsigned char, so they cannot collide with the short option letters.
enum LongOnly : int { kHelp = 256, kVersion };

constexpr option kLongOptions[] = {
    {"directory", required_argument, nullptr, 'd'},
    {"length", required_argument, nullptr, 'l'},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

void print_help(const std::string& program) {
    std::printf(
        "Usage: %s generate [-l BITS]... [-d DIR]\n"
        "  or:  %s check FILE...\n"
        "  or:  %s respond [-l BITS] REQUEST\n",
        program.c_str(), program.c_str(), program.c_str());
    std::fputs(R"(Write, check or answer Tarvelix-1 known-answer files.

  generate   write ShortMsgKAT_N.txt, LongMsgKAT_N.txt, ExtremelyLongMsgKAT_N.txt
               and MonteCarlo_N.txt for each digest length N into DIR; each file
               appears complete or not at all
  check      recompute every answer in each FILE (the files generate writes,
               the files vecwriter writes, or another implementation's answers
               in the same form) and report those that do not match
  respond    print REQUEST, a file of entries without MD lines, with the
               answers filled in

  -d, --directory=DIR  generate into DIR (default: the current directory)
  -l, --length=BITS    digest length: 224, 256, 384 or 512; generate takes any
                         number of them (default: all four), respond one
                         (default: 256); check reads it from each MD
      --help           display this help and exit
      --version        output version information and exit

With FILE or REQUEST -, read standard input.

Exit status: 0 if every answer matched (or the files were written), 1 if some
answer did not match, 2 if a file was malformed, unreadable or unwritable, or on
a usage error.

Tarvelix-1 detects accidental corruption only: anyone can forge messages with
a given digest, so matching answers say nothing about an attacker.
)",
               stdout);
}

// The cross-checking build says which backend it computes with.
void print_version() {
    std::string text(tool_version());
    if (backend_name() != "default") text += " (" + std::string(backend_name()) + " backend)";
    std::printf("%s\n", text.c_str());
}

// Returns the status so that a caller can report and leave in one statement. An empty text prints
// the hint alone, for when getopt_long has already given the reason.
int usage_error(const std::string& program, const std::string& text) {
    if (!text.empty()) std::fprintf(stderr, "%s: %s\n", program.c_str(), text.c_str());
    std::fprintf(stderr, "Try '%s --help' for more information.\n", program.c_str());
    return kStatusTrouble;
}

// Standard output is buffered, so a failed write, such as to a full disk, may show only at the
// flush; ferror also catches one that failed earlier. Either turns the given status into
// kStatusTrouble.
int finish_output(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return kStatusTrouble;
    return status;
}

// Compares whole strings with each length's decimal spelling instead of parsing a number, so "256"
// gives 256 but "0256", "+256" and "256x" give nothing.
std::optional<int> length_of(const char* text) {
    for (const int bits : kDigestLengths)
        if (std::strcmp(text, std::to_string(bits).c_str()) == 0) return bits;
    return std::nullopt;
}

}  // namespace

// Expects o.lengths to be empty on entry, since -l adds to it. When a status is returned, o may be
// only partly filled.
std::optional<int> parse_options(int argc, char** argv, Options& o) {
    const std::string program = argc > 0 ? argv[0] : "tarvelix-kat";
    if (argc < 2) return usage_error(program, "missing command");
    const std::string command = argv[1];
    if (command == "--help") {
        print_help(program);
        return finish_output(kStatusOk);
    }
    if (command == "--version") {
        print_version();
        return finish_output(kStatusOk);
    }
    if (command == "generate") {
        o.command = Command::kGenerate;
    } else if (command == "check") {
        o.command = Command::kCheck;
    } else if (command == "respond") {
        o.command = Command::kRespond;
    } else {
        return usage_error(program, "unknown command '" + command + "'");
    }

    // The options that follow the command; getopt_long's messages name the program.
    argv[1] = argv[0];
    // The shifted view begins at the command's slot, which now holds the program name. With four
    // arguments "prog check a b", count is 3 and args is {prog, a, b}, so scanning from index 1
    // starts just after the command.
    const int count = argc - 1;
    char** args = argv + 1;
    optind = 1;
    int c;
    while ((c = getopt_long(count, args, "d:l:", kLongOptions, nullptr)) != -1) {
        switch (c) {
            case 'd':
                if (o.command != Command::kGenerate)
                    return usage_error(program, "-d is an option of generate only");
                if (*optarg == '\0') return usage_error(program, "the directory name is empty");
                o.directory = optarg;
                break;
            case 'l': {
                if (o.command == Command::kCheck)
                    return usage_error(program, "check takes each length from its MD lines");
                const auto bits = length_of(optarg);
                if (!bits) {
                    std::fprintf(stderr, "%s: invalid length: '%s'\n", program.c_str(), optarg);
                    return usage_error(program, "the length must be 224, 256, 384 or 512");
                }
                // This comes before the duplicate test below, so respond refuses a second -l even
                // when it repeats the first.
                if (o.command == Command::kRespond && !o.lengths.empty())
                    return usage_error(program, "respond takes one length");
                // Repeats are dropped and the order of first mention is kept: -l 512 -l 256 -l 512
                // gives {512, 256}.
                if (std::ranges::find(o.lengths, *bits) == o.lengths.end())
                    o.lengths.push_back(*bits);
                break;
            }
            case kHelp:
                // Acts as soon as the scan reaches it, before operands are checked, so "check
                // --help" works without a FILE; a bad option earlier on the line is reported
                // instead.
                print_help(program);
                return finish_output(kStatusOk);
            case kVersion:
                print_version();
                return finish_output(kStatusOk);
            default:  // getopt_long has said what was wrong
                return usage_error(program, "");
        }
    }
    // Whatever getopt_long leaves from optind onwards is an operand, including a lone "-", which
    // it does not treat as an option.
    o.operands.assign(args + optind, args + count);

    switch (o.command) {
        case Command::kGenerate:
            if (!o.operands.empty())
                return usage_error(program, "extra operand '" + o.operands.front() + "'");
            if (o.lengths.empty())
                o.lengths.assign(std::begin(kDigestLengths), std::end(kDigestLengths));
            break;
        case Command::kCheck:
            if (o.operands.empty()) return usage_error(program, "missing FILE operand");
            break;
        case Command::kRespond:
            if (o.operands.empty()) return usage_error(program, "missing REQUEST operand");
            if (o.operands.size() > 1)
                return usage_error(program, "extra operand '" + o.operands[1] + "'");
            // The caller reads lengths.front(), so the list must not stay empty.
            if (o.lengths.empty()) o.lengths.push_back(256);
            break;
    }
    return std::nullopt;
}

}  // namespace tarvelix::kat
