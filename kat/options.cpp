// SPDX-License-Identifier: MIT
// The command line of tarvelix-kat.
#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "answer_sets.h"
#include "command_line.h"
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
answer did not match or on a usage error, 2 if a file was malformed, unreadable
or unwritable.

Tarvelix-1 detects accidental corruption only: anyone can forge messages with
a given digest, so matching answers say nothing about an attacker.
)",
               stdout);
}

constexpr std::string_view kCommands[] = {"generate", "check", "respond"};

// The cross-checking build says which backend it computes with.
void print_version() {
    std::string text = common::version_text("tarvelix-kat", TARVELIX_KAT_VERSION);
    if (backend_name() != "default")
        text.insert(text.size() - 1, " (" + std::string(backend_name()) + " backend)");
    std::fputs(text.c_str(), stdout);
}

int usage_error(const std::string& program, const std::string& text) {
    if (!text.empty()) std::fprintf(stderr, "%s: %s\n", program.c_str(), text.c_str());
    std::fputs(common::help_hint(program).c_str(), stderr);
    return common::kUsageStatus;
}

// Standard output is buffered, so a failed write, such as to a full disk, may show only at the
// flush; ferror also catches one that failed earlier. Either turns the given status into
// kStatusTrouble.
int finish_output(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return kStatusTrouble;
    return status;
}

}  // namespace

std::optional<int> parse_options(int argc, char** argv, Options& o) {
    const std::string program = argc > 0 ? argv[0] : "tarvelix-kat";
    if (argc < 2) return usage_error(program, "missing command");
    const std::string command = argv[1];
    if (command.starts_with("-") && command != "-") {
        // Before the command only --help and --version have a meaning; getopt_long reads them
        // (abbreviated too) and explains a mistyped option as it does after the command.
        switch (getopt_long(argc, argv, "+d:l:", kLongOptions, nullptr)) {
            case kHelp:
                print_help(program);
                return finish_output(kStatusOk);
            case kVersion:
                print_version();
                return finish_output(kStatusOk);
            case '?':
                if (const auto hint = common::did_you_mean(argv, kLongOptions))
                    return usage_error(program, *hint);
                return usage_error(program, "");
            default:
                return usage_error(program, "missing command: it comes before the options");
        }
    }
    if (command == "generate") {
        o.command = Command::kGenerate;
    } else if (command == "check") {
        o.command = Command::kCheck;
    } else if (command == "respond") {
        o.command = Command::kRespond;
    } else {
        const auto meant = common::closest(command, kCommands);
        return usage_error(program,
                           "unknown command: " + common::quoted(command) +
                               (meant ? "; did you mean '" + std::string(*meant) + "'?" : ""));
    }

    // The options that follow the command; getopt_long's messages name the program.
    argv[1] = argv[0];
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
                const auto bits = common::parse_digest_length(optarg);
                if (!bits) return usage_error(program, common::invalid_length(optarg));
                if (o.command == Command::kRespond && !o.lengths.empty())
                    return usage_error(program, "respond takes one length");
                if (std::ranges::find(o.lengths, *bits) == o.lengths.end())
                    o.lengths.push_back(*bits);
                break;
            }
            case kHelp:
                print_help(program);
                return finish_output(kStatusOk);
            case kVersion:
                print_version();
                return finish_output(kStatusOk);
            default:  // getopt_long has said what was wrong
                if (const auto hint = common::did_you_mean(args, kLongOptions))
                    return usage_error(program, *hint);
                return usage_error(program, "");
        }
    }
    o.operands.assign(args + optind, args + count);

    switch (o.command) {
        case Command::kGenerate:
            if (!o.operands.empty())
                return usage_error(program, "extra operand " + common::quoted(o.operands.front()));
            if (o.lengths.empty())
                o.lengths.assign(std::begin(kDigestLengths), std::end(kDigestLengths));
            break;
        case Command::kCheck:
            if (o.operands.empty()) return usage_error(program, "missing FILE operand");
            break;
        case Command::kRespond:
            if (o.operands.empty()) return usage_error(program, "missing REQUEST operand");
            if (o.operands.size() > 1)
                return usage_error(program, "extra operand " + common::quoted(o.operands[1]));
            if (o.lengths.empty()) o.lengths.push_back(256);
            break;
    }
    return std::nullopt;
}

}  // namespace tarvelix::kat
