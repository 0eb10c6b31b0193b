// SPDX-License-Identifier: MIT
// The command line of tarvelixsum.
#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <iterator>
#include <span>

#include "command_line.h"
#include "system.h"

namespace tarvelixsum {

namespace common = tarvelix::common;

namespace {

// Caps the default taken from the processor count as well as the -j argument. The usage error for
// -j spells the limit out as 1024, so the two have to change together.
constexpr unsigned kMaxJobs = 1024;

enum LongOnly : int {
    kIgnoreMissing = 256,
    kNoNames,
    kProgress,
    kQuiet,
    kStatus,
    kStrict,
    kTag,
    kHelp,
    kVersion,
};

// getopt_long accepts any unambiguous abbreviation, as coreutils does.
constexpr option kLongOptions[] = {
    {"binary", no_argument, nullptr, 'b'},
    {"check", no_argument, nullptr, 'c'},
    {"ignore-missing", no_argument, nullptr, kIgnoreMissing},
    {"jobs", required_argument, nullptr, 'j'},
    {"length", required_argument, nullptr, 'l'},
    {"no-names", no_argument, nullptr, kNoNames},
    {"progress", no_argument, nullptr, kProgress},
    {"quiet", no_argument, nullptr, kQuiet},
    {"status", no_argument, nullptr, kStatus},
    {"strict", no_argument, nullptr, kStrict},
    {"tag", no_argument, nullptr, kTag},
    {"text", no_argument, nullptr, 't'},
    {"warn", no_argument, nullptr, 'w'},
    {"zero", no_argument, nullptr, 'z'},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};
// The options a mistyped one may be taken for.
constexpr std::span<const option> kOfferedOptions(kLongOptions, std::size(kLongOptions) - 1);

std::string help_text(const std::string& program) {
    // The default is binary where text and binary differ, as coreutils says there.
    const bool binary = tarvelix::system::text_differs_from_binary();
    return "Usage: " + program + " [OPTION]... [FILE]...\n" +
           R"(Print or check Tarvelix-1 (224, 256, 384 or 512-bit) checksums.

With no FILE, or when FILE is -, read standard input.
)" +
           (binary
                ? "  -b, --binary          read in binary mode (default unless reading tty stdin)\n"
                : "  -b, --binary          read in binary mode\n") +
           R"(  -c, --check           read checksums from the FILEs and check them
  -j, --jobs=N          hash on up to N threads (default: the number of
                          processors available), each many files at once
  -l, --length=BITS     digest length in bits: 224, 256 (the default), 384
                          or 512; when checking, each line gives its own
      --no-names        print the digests only, one a line
      --progress        show the progress of large inputs on standard error,
                          when it is a terminal
      --tag             create a BSD-style checksum
)" +
           (binary ? "  -t, --text            read in text mode\n"
                   : "  -t, --text            read in text mode (default)\n") +
           R"(  -z, --zero            end each output line with NUL, not newline,
                          and disable file name escaping

The following five options are useful only when verifying checksums:
      --ignore-missing  don't fail or report status for missing files
      --quiet           don't print OK for each successfully verified file
      --status          don't output anything, status code shows success
      --strict          exit non-zero for improperly formatted checksum lines
  -w, --warn            warn about improperly formatted checksum lines

      --help        display this help and exit
      --version     output version information and exit

When checking, the input should be a former output of this program.
The default mode is to print a line with: checksum, a space,
a character indicating input mode ('*' for binary, ' ' for text
or where binary is insignificant), and name for each FILE.

Note: There is no difference between binary mode and text mode.
)";
}

// The combinations coreutils refuses, in the order it tests them, then the ones only
// tarvelixsum has.
const char* conflict(const Options& o) {
    // All three are read from one field, so at most one is true: after --quiet --status only the
    // --status message can appear.
    const bool quiet = o.verbosity == Verbosity::kQuiet;
    const bool status = o.verbosity == Verbosity::kStatus;
    const bool warn = o.verbosity == Verbosity::kWarn;
    // binary holds whichever of -b, -t and --tag came last, and --tag sets it to 1. So "--tag -t"
    // is refused here, while "-t --tag" passes.
    if (o.tag && o.binary == 0) return "--tag does not support --text mode";
    if (o.delimiter != '\n' && o.check)
        return "the --zero option is not supported when verifying checksums";
    // Has to come before the test of binary: --tag also sets binary to 1, so "--tag -c" would
    // otherwise be blamed on --binary and --text, which the user never typed.
    if (o.tag && o.check) return "the --tag option is meaningless when verifying checksums";
    if (o.binary >= 0 && o.check)
        return "the --binary and --text options are meaningless when verifying checksums";
    if (o.ignore_missing && !o.check)
        return "the --ignore-missing option is meaningful only when verifying checksums";
    if (status && !o.check)
        return "the --status option is meaningful only when verifying checksums";
    if (warn && !o.check) return "the --warn option is meaningful only when verifying checksums";
    if (quiet && !o.check) return "the --quiet option is meaningful only when verifying checksums";
    if (o.strict && !o.check)
        return "the --strict option is meaningful only when verifying checksums";
    if (o.no_names && o.check)
        return "the --no-names option is meaningless when verifying checksums";
    if (o.no_names && o.tag) return "the --tag and --no-names options cannot be combined";
    return nullptr;
}

}  // namespace

unsigned available_processors() {
    return tarvelix::system::processors_available();
}

std::optional<int> parse_options(int argc, char** argv, Output& out, Options& o) {
    o.jobs = std::min(available_processors(), kMaxJobs);
    int c;
    while ((c = getopt_long(argc, argv, "bcj:l:tzw", kLongOptions, nullptr)) != -1) {
        switch (c) {
            case 'b':
                o.binary = 1;
                break;
            case 'c':
                o.check = true;
                break;
            case 'j': {
                const auto jobs = common::parse_count(optarg, 1, long{kMaxJobs});
                if (!jobs)
                    return out.usage_error(
                        common::invalid_count("jobs", optarg, 1, long{kMaxJobs}));
                o.jobs = static_cast<unsigned>(*jobs);
                break;
            }
            case 'l': {
                const auto bits = common::parse_digest_length(optarg);
                if (!bits) return out.usage_error(common::invalid_length(optarg));
                o.bits = *bits;
                break;
            }
            case 't':
                o.binary = 0;
                break;
            case 'z':
                o.delimiter = '\0';
                break;
            case 'w':
                o.verbosity = Verbosity::kWarn;
                break;
            case kIgnoreMissing:
                o.ignore_missing = true;
                break;
            case kNoNames:
                o.no_names = true;
                break;
            case kProgress:
                o.progress = true;
                break;
            case kQuiet:
                o.verbosity = Verbosity::kQuiet;
                break;
            case kStatus:
                o.verbosity = Verbosity::kStatus;
                break;
            case kStrict:
                o.strict = true;
                break;
            case kTag:
                o.tag = true;
                o.binary = 1;
                break;
            case kHelp:
                out.line(help_text(out.program()));
                return out.finish(0);
            case kVersion:
                out.line(common::version_text("tarvelixsum", TARVELIXSUM_VERSION));
                return out.finish(0);
            default:  // getopt_long has said what was wrong
                if (const auto hint = common::did_you_mean(argv, kOfferedOptions)) out.error(*hint);
                return out.usage_hint();
        }
    }
    if (const char* problem = conflict(o)) return out.usage_error(problem);
    o.files.assign(argv + optind, argv + argc);
    if (o.files.empty()) o.files.push_back("-");
    return std::nullopt;
}

}  // namespace tarvelixsum
