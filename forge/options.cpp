// SPDX-License-Identifier: MIT
// The command line of tarvelix-forge.
#include <getopt.h>

#include <cstdio>
#include <string_view>

#include "command_line.h"
#include "commands.h"

namespace tarvelix::forge {

namespace {

enum LongOnly : int { kHelp = 256, kVersion, kLike, kThreads };

constexpr long kMaxThreads = 1024;
constexpr std::string_view kCommands[] = {"preimage", "second-preimage", "collide"};

constexpr option kLongOptions[] = {
    {"length", required_argument, nullptr, 'l'},
    {"verbose", no_argument, nullptr, 'v'},
    {"like", required_argument, nullptr, kLike},
    {"threads", required_argument, nullptr, kThreads},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

std::string help_text(const std::string& program) {
    return "Usage: " + program + " preimage [-l BITS] [-v] HEXDIGEST OUT\n" + "  or:  " + program +
           " second-preimage [-l BITS] [-v] [--like WANT] FILE OUT\n" + "  or:  " + program +
           " collide [-l BITS] [-v] PREFIX OUT1 OUT2\n" +
           R"(Forge Tarvelix-1 preimages, second preimages and collisions, to show that the
hash must not be trusted where anyone could forge data.

  preimage          write OUT, a file whose digest is HEXDIGEST, or say that no
                      message has that digest (status 2)
  second-preimage   write OUT, a file other than FILE with FILE's length and digest
  collide           write OUT1 and OUT2, two different files that both start with
                      the content of PREFIX and have the same digest at every length

  -l, --length=BITS   digest length: 224, 256 (the default), 384 or 512
      --like=WANT     second-preimage: OUT is WANT (which must have FILE's length)
                        with one word changed
      --threads=N     threads for the search a 224-bit preimage may need
                        (default: the processors available)
  -v, --verbose       say what was done and how long it took, on standard error
      --help          display this help and exit
      --version       output version information and exit

The digests of the files written are printed as checksum lines that tarvelixsum -c
reads. Every output is hashed with the core before it is renamed into place.
Exit status: 0 done, 1 usage or file error, 2 no such message exists.
)";
}

}  // namespace

std::optional<int> parse_options(int argc, char** argv, Options& o) {
    o.program = argc > 0 ? argv[0] : "tarvelix-forge";
    int c;
    while ((c = getopt_long(argc, argv, "l:v", kLongOptions, nullptr)) != -1) {
        switch (c) {
            case 'l': {
                const auto bits = common::parse_digest_length(optarg);
                if (!bits) return usage_error(o, common::invalid_length(optarg));
                o.bits = *bits;
                break;
            }
            case 'v':
                o.verbose = true;
                break;
            case kLike:
                o.like = optarg;
                break;
            case kThreads: {
                const auto n = common::parse_count(optarg, 1, kMaxThreads);
                if (!n)
                    return usage_error(o, common::invalid_count("threads", optarg, 1, kMaxThreads));
                o.threads = static_cast<unsigned>(*n);
                break;
            }
            case kHelp:
                return print(o, help_text(o.program), kDone);
            case kVersion:
                return print(o, common::version_text("tarvelix-forge", TARVELIX_FORGE_VERSION),
                             kDone);
            default:  // getopt_long has said what was wrong
                if (const auto hint = common::did_you_mean(argv, kLongOptions)) message(o, *hint);
                std::fputs(common::help_hint(o.program).c_str(), stderr);
                return common::kUsageStatus;
        }
    }
    if (optind >= argc) return usage_error(o, "missing command");
    o.command = argv[optind];
    o.operands.assign(argv + optind + 1, argv + argc);
    std::size_t want = 0;
    if (o.command == "preimage" || o.command == "second-preimage") want = 2;
    if (o.command == "collide") want = 3;
    if (want == 0) {
        const auto meant = common::closest(o.command, kCommands);
        return usage_error(o, "unknown command: " + common::quoted(o.command) +
                                  (meant ? "; did you mean '" + std::string(*meant) + "'?" : ""));
    }
    if (o.operands.size() < want) return usage_error(o, "missing operand");
    if (o.operands.size() > want)
        return usage_error(o, "extra operand " + common::quoted(o.operands[want]));
    if (!o.like.empty() && o.command != "second-preimage")
        return usage_error(o, "--like goes with second-preimage only");
    return std::nullopt;
}

}  // namespace tarvelix::forge
