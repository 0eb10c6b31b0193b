// SPDX-License-Identifier: MIT
// The three tools of the project speak with one voice: one table of command lines for
// tarvelixsum, tarvelix-kat and tarvelix-forge, each with what the program must say and the
// status it must give, in GNU's conventions (the --version line, the hint after a usage error
// and sha256sum's status 1 for it, values quoted 'so' on one line, one reading of -l).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "posix_only.h"
#include "test_helpers_internal.h"

namespace {

using tarvelix::testing::getopt_message;
using tarvelix::testing::run;

const std::string kSum = TARVELIXSUM_PATH;
const std::string kKat = TARVELIX_KAT_PATH;
const std::string kForge = TARVELIX_FORGE_PATH;

struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string out;  // a part of standard output ("" : standard output must be empty)
    std::string err;  // a part of standard error, after "PROGRAM: " when it starts with "@"
    int status;
};

std::string hint(const std::string& program) {
    return "Try '" + program + " --help' for more information.\n";
}

std::vector<Case> cases() {
    const std::string digest(64, '0');
    std::vector<Case> table;
    for (const std::string& p : {kSum, kKat, kForge}) {
        std::string name = p.substr(p.rfind('/') + 1);
        if (name.ends_with(".exe")) name.resize(name.size() - 4);
        // What a user of one of them may expect of the others.
        table.push_back({p, {"--version"}, name + " (Tarvelix) " TARVELIX_VERSION "\n", "", 0});
        table.push_back({p, {"--help"}, "Usage: " + p + " ", "", 0});
        table.push_back({p, {"--hepl"}, "", "@did you mean '--help'?\n" + hint(p), 1});
        table.push_back({p, {"--versoin"}, "", "@did you mean '--version'?\n", 1});
        table.push_back({p,
                         {"--no-such-option"},
                         "",
                         getopt_message("unrecognized option '--no-such-option'") + "\n" + hint(p),
                         1});
        table.push_back(
            {p,
             {"-#"},
             "",
             tarvelix::testing::getopt_message("invalid option -- '#'") + "\n" + hint(p),
             1});
    }
    // One reading of -l and one message for it, in every program; leading zeros are digits.
    const std::vector<std::vector<std::string>> before_length = {{}, {"generate"}, {}};
    const std::vector<std::vector<std::string>> after_length = {
        {"-"}, {"-d", "."}, {"preimage", digest, "out"}};
    const std::string programs[] = {kSum, kKat, kForge};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string& p = programs[i];
        for (const std::string bad :
             {"100", "0100", "", "256x", "+256", " 256", "-256", "2560", "99999999999999999999999",
              "\xe2\x80\x98"
              "256"}) {
            auto args = before_length[i];
            args.insert(args.end(), {"-l", bad});
            args.insert(args.end(), after_length[i].begin(), after_length[i].end());
            std::string shown = bad;
            if (bad.starts_with("\xe2")) shown = "\\342\\200\\230256";
            table.push_back({p, args, "",
                             "@invalid length: '" + shown +
                                 "': the length must be 224, 256, 384 or 512\n" + hint(p),
                             1});
        }
        table.push_back({p,
                         {"--length"},
                         "",
                         getopt_message("option '--length' requires an argument") + "\n",
                         1});
    }
    table.push_back({kSum,
                     {"-l", "0224", "-"},
                     std::string("eeffac89f540fc49be3c06339efe255782adc610f8c28c053c853c59") +
                         tarvelix::testing::kDefaultSeparator + "-\n",
                     "",
                     0});
    table.push_back(
        {kSum, {"--len=384", "-"}, "8e9f3d720491b3799249b550a0f5af47d15570d92004bcf4", "", 0});
    table.push_back({kKat, {"generate", "-l", "0224", "-d", "."}, "", "", 0});
    table.push_back({kForge,
                     {"-l", "0224", "preimage", std::string(63, '0'), "out"},
                     "",
                     "@invalid digest: '" + std::string(63, '0') +
                         "': a 224-bit digest is 56 hexadecimal digits",
                     1});
    // Values quoted alike: one line, a quote or a line break in the value escaped.
    table.push_back({kSum,
                     {"-j", "it's\n2"},
                     "",
                     "@invalid number of jobs: 'it\\'s\\0122': it must be from 1 to 1024\n",
                     1});
    table.push_back({kForge,
                     {"--threads", "0", "preimage", digest, "out"},
                     "",
                     "@invalid number of threads: '0': it must be from 1 to 1024\n",
                     1});
    table.push_back({kSum, {"-j", "01025"}, "", "@invalid number of jobs: '01025'", 1});
    // The commands of kat and forge: a mistyped one named, every usage error status 1.
    table.push_back({kKat, {}, "", "@missing command\n" + hint(kKat), 1});
    table.push_back({kKat,
                     {"-l", "224", "generate"},
                     "",
                     "@missing command: it comes before the options\n",
                     1});
    table.push_back({kKat, {"--vers"}, "tarvelix-kat (Tarvelix) ", "", 0});
    table.push_back({kForge, {}, "", "@missing command\n" + hint(kForge), 1});
    table.push_back(
        {kKat, {"genrate"}, "", "@unknown command: 'genrate'; did you mean 'generate'?\n", 1});
    table.push_back({kForge,
                     {"colide", "a", "b", "c"},
                     "",
                     "@unknown command: 'colide'; did you mean 'collide'?\n",
                     1});
    table.push_back({kKat, {"verify", "x"}, "", "@unknown command: 'verify'\n" + hint(kKat), 1});
    table.push_back({kKat, {"generate", "extra"}, "", "@extra operand 'extra'\n", 1});
    table.push_back({kForge, {"collide", "file", "a", "b", "c"}, "", "@extra operand 'c'\n", 1});
    table.push_back({kKat,
                     {"generate", "-d"},
                     "",
                     tarvelix::testing::getopt_message("option requires an argument -- 'd'") + "\n",
                     1});
    table.push_back({kKat, {"generate", "-d", ""}, "", "@the directory name is empty\n", 1});
    table.push_back({kKat, {"check"}, "", "@missing FILE operand\n", 1});
    table.push_back(
        {kKat, {"check", "-l", "256", "x"}, "", "@check takes each length from its MD lines\n", 1});
    table.push_back(
        {kKat, {"check", "-d", "x", "y"}, "", "@-d is an option of generate only\n", 1});
    table.push_back({kKat, {"respond"}, "", "@missing REQUEST operand\n", 1});
    table.push_back({kKat, {"respond", "a", "b"}, "", "@extra operand 'b'\n", 1});
    table.push_back(
        {kKat, {"respond", "-l", "224", "-l", "256", "a"}, "", "@respond takes one length\n", 1});
    table.push_back({kKat, {"check", "--lenght=3", "x"}, "", "@did you mean '--length'?\n", 1});
    // An abbreviation that fits two options is getopt_long's to explain, not a slip.
    table.push_back({kSum,
                     {"--st", "-c"},
                     "",
                     getopt_message("'--st' is ambiguous; possibilities: '--status' '--strict'") +
                         "\n" + hint(kSum),
                     1});
    table.push_back(
        {kSum, {"--chek"}, "", "@" + getopt_message("unrecognized option '--chek'") + "\n", 1});
    table.push_back({kSum, {"--chek"}, "", "@did you mean '--check'?\n" + hint(kSum), 1});
    table.push_back({kSum, {"--tga"}, "", "@did you mean '--tag'?\n", 1});
    table.push_back(
        {kForge, {"--treads=2", "collide", "a", "b", "c"}, "", "@did you mean '--threads'?\n", 1});
    return table;
}

std::string shown(const Case& c) {
    std::string text = c.program.substr(c.program.rfind('/') + 1);
    for (const std::string& arg : c.args)
        text += " '" + arg + "'";
    return text;
}

TEST(CommandLines, TheThreeProgramsSpeakAlike) {
    const tarvelix::testing::TempDir dir;
    for (const Case& c : cases()) {
        SCOPED_TRACE(shown(c));
        std::vector<std::string> argv{c.program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = run(argv, dir.path(), "abc");
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.out.empty()) {
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        }
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            const std::string want =
                c.err.starts_with("@") ? c.program + ": " + c.err.substr(1) : c.err;
            EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
        }
    }
}

// Whatever the locale, a value is quoted with the plain apostrophe.
TEST(CommandLines, QuotesAreThePlainApostropheInEveryLocale) {
    TARVELIX_POSIX_ONLY("no env(1) to set the locale with");
    for (const std::string& p : {kSum, kKat, kForge})
        for (const char* locale : {"LC_ALL=C", "LC_ALL=C.UTF-8"}) {
            std::vector<std::string> argv{"/usr/bin/env", locale, p};
            if (p == kKat) argv.push_back("generate");
            argv.insert(argv.end(), {"-l", "100"});
            const auto r = run(argv);
            EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
                      p + ": invalid length: '100': the length must be 224, 256, 384 or 512\n")
                << locale;
        }
}

}  // namespace
