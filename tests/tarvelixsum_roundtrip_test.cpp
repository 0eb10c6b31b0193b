// SPDX-License-Identifier: MIT
// tarvelixsum reads back what it writes, in every format and length, and agrees with Tarvelix-1.
#include <sstream>

#include "test_helpers_internal.h"

namespace tarvelix::testing {
namespace {

// Names that need escaping, one that looks like a mode character, and contents around the
// read size.
std::vector<std::string> write_fixtures(const TempDir& dir) {
    std::mt19937 rng(11);
    const std::vector<std::pair<std::string, std::size_t>> files = {
        {"empty", 0},          {"abc", 3},
        {"sp ace", 100},       {"*star", 64},
        {"new\nline", 1000},   {"back\\slash", 5},
        {"cr\rname", 7},       {"(paren) = x", 9},
        {"one read", 1 << 20}, {"more than one read", (1 << 20) + 1},
    };
    std::vector<std::string> names;
    for (const auto& [name, size] : files) {
#if defined(_WIN32)
        // Windows refuses these characters in names.
        if (name.find_first_of("*\\\n\r") != std::string::npos) continue;
#endif
        const auto bytes = random_bytes(rng, size);
        dir.write(name, name == "abc" ? "abc" : std::string(bytes.begin(), bytes.end()));
        names.push_back(name);
    }
    return names;
}

// Takes args by value, so the caller's list is left as it was. Nested calls build a command from
// left to right: program and length, then format, then files.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// For each length and format, hashes the fixtures, feeds the output back through -c, and expects
// one OK for each file hashed. The commands run inside the temporary directory, so the names in
// the list are relative to it.
TEST(TarvelixsumRoundTrip, CheckAcceptsEveryFormatAndLength) {
    const TempDir dir;
    const auto names = write_fixtures(dir);
    // -z output cannot be checked as it is (checking reads lines), but with plain names and the
    // NULs turned into newlines it is the default format.
    const std::vector<std::vector<std::string>> formats = {{}, {"-b"}, {"--tag"}, {"-z"}};
    for (const int bits : kDigestLengths) {
        for (const auto& format : formats) {
            SCOPED_TRACE(std::to_string(bits) + (format.empty() ? "" : " " + format[0]));
            const bool zero = !format.empty() && format[0] == "-z";
            std::vector<std::string> files = names;
            // Once the NULs become newlines, a newline inside a name would split its entry in two.
            // Dropping names with a newline, backslash or carriage return leaves 7 of the 10
            // fixtures for -z.
            if (zero)
                std::erase_if(files, [](const std::string& n) {
                    return n.find_first_of("\\\n\r") != std::string::npos;
                });
            const RunResult sums =
                run(with(with({TARVELIXSUM_PATH, "-l", std::to_string(bits)}, format), files),
                    dir.path());
            ASSERT_EQ(sums.status, 0) << sums.err;
            std::string list = sums.out;
            if (zero) std::replace(list.begin(), list.end(), '\0', '\n');
            // Each round overwrites the same file. "list" is not among the fixture names, so it is
            // never hashed itself.
            dir.write("list", list);
            // -l is ignored when checking: each line says its own length.
            const RunResult check = run({TARVELIXSUM_PATH, "-c", "-l", "512", "list"}, dir.path());
            EXPECT_EQ(check.status, 0) << check.out << check.err;
            EXPECT_EQ(check.err, "");
            std::size_t ok_lines = 0;
            // Stepping one past each match is enough, as ": OK\n" cannot overlap itself. The count
            // must be 10, or 7 under -z, so a line skipped without an error would still be
            // noticed.
            for (std::size_t at = 0; (at = check.out.find(": OK\n", at)) != std::string::npos; ++at)
                ++ok_lines;
            EXPECT_EQ(ok_lines, files.size()) << check.out;
        }
    }
}

// Joins the output of separate runs over one file into a single list, checks it, then checks a
// copy with a wrong digit in each line.
TEST(TarvelixsumRoundTrip, OneListMayMixLengthsAndForms) {
    const TempDir dir;
    write_fixtures(dir);
    std::string list;
    for (const int bits : kDigestLengths) {
        for (const char* format : {"-b", "--tag"}) {
            list +=
                run({TARVELIXSUM_PATH, "-l", std::to_string(bits), format, "abc"}, dir.path()).out;
        }
    }
    dir.write("list", list);
    RunResult check = run({TARVELIXSUM_PATH, "-c", "list"}, dir.path());
    EXPECT_EQ(check.status, 0);
    std::string all_ok;
    // Eight is two forms times the four digest lengths. A change to either list must be carried
    // over here and to the warning expected below.
    for (int i = 0; i < 8; ++i)
        all_ok += "abc: OK\n";
    EXPECT_EQ(check.out, all_ok);

    // One changed digit in each line: every line fails, none is taken for another length.
    std::string spoiled;
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);) {
        // A tagged line ends with its digest and the other form begins with it. getline has
        // already taken off the newline, so back() is a digit.
        char& digit = line.starts_with("TARVELIX") ? line.back() : line.front();
        // The result always differs from the old digit and is still hexadecimal, so the line stays
        // well formed and fails on its value alone.
        digit = digit == '0' ? '1' : '0';
        spoiled += line + '\n';
    }
    dir.write("spoiled", spoiled);
    check = run({TARVELIXSUM_PATH, "-c", "spoiled"}, dir.path());
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.err.find("WARNING: 8 computed checksums did NOT match"), std::string::npos)
        << check.err;
}

TEST(TarvelixsumRoundTrip, DigestsAgreeWithTarvelix1) {
    const TempDir dir;
    const auto names = write_fixtures(dir);
    for (const int bits : kDigestLengths) {
        for (const std::string name : {"empty", "abc", "one read", "more than one read"}) {
            SCOPED_TRACE(std::to_string(bits) + " " + name);
            const RunResult ours =
                run({TARVELIXSUM_PATH, "--no-names", "-l", std::to_string(bits), name}, dir.path());
            const RunResult reference =
                run({TARVELIX1_PATH, std::to_string(bits), name}, dir.path());
            ASSERT_EQ(ours.status, 0);
            std::string digest = ours.out.substr(0, ours.out.size() - 1);
            EXPECT_EQ(digest.size(), static_cast<std::size_t>(bits / 4));
            for (char& c : digest)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            EXPECT_EQ(text_mode("Hash Value = " + digest + "\n"), reference.out);
        }
    }
}

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A name in any script goes in through the arguments and the list, and out to a pipe, as the
// UTF-8 bytes it is on every system (on Windows through the UTF-8 code page of the manifest).
TEST(TarvelixsumRoundTrip, NamesInAnyScript) {
    const TempDir dir;
    const std::string name = "caf\u00e9-\u540d\u524d-\u0444\u0430\u0439\u043b.txt";
    dir.write(name, "abc");
    const RunResult sums = run({TARVELIXSUM_PATH, name}, dir.path());
    ASSERT_EQ(sums.status, 0) << sums.err;
    EXPECT_EQ(sums.out, lower(digest_hex(256, "abc")) + kDefaultSeparator + name + "\n");
    dir.write("list", sums.out);
    const RunResult check = run({TARVELIXSUM_PATH, "-c", "list"}, dir.path());
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, name + ": OK\n");
    const std::string missing = "na\u00efve.bin";
    const RunResult refused = run({TARVELIXSUM_PATH, missing}, dir.path());
    EXPECT_EQ(refused.status, 1);
    // Shown as the locale says (its bytes escaped and quoted where it is not UTF-8's).
    EXPECT_NE(refused.err.find("ve.bin"), std::string::npos) << refused.err;
    EXPECT_TRUE(refused.err.ends_with(": No such file or directory\n")) << refused.err;
}

// Lists written on either system check on both: LF lines, CRLF lines, and both in one list.
TEST(TarvelixsumRoundTrip, ListsWithLfOrCrlfLines) {
    const TempDir dir;
    dir.write("a", "abc");
    dir.write("b", "");
    const std::string a = lower(digest_hex(256, "abc")) + "  a";
    const std::string b = "TARVELIX-256 (b) = " + lower(digest_hex(256, ""));
    for (const std::string& list :
         {a + "\n" + b + "\n", a + "\r\n" + b + "\r\n", a + "\r\n" + b + "\n"}) {
        dir.write("list", list);
        const RunResult check = run({TARVELIXSUM_PATH, "-c", "--strict", "list"}, dir.path());
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_EQ(check.out, "a: OK\nb: OK\n");
        EXPECT_EQ(check.err, "");
    }
}

TEST(TarvelixsumOptions, LengthAndJobsRefuseBadValues) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-l", "7"},
                                               {"-l", "255"},
                                               {"--length=1024"},
                                               {"-l", "256x"},
                                               {"-l", ""},
                                               {"-l", "-256"},
                                               {"-j", "0"},
                                               {"--jobs=x"},
                                               {"-j", "2000"}}) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        // Standard input holds valid data, so only the bad option can cause the failure; the empty
        // output shows that no digest was printed before the refusal.
        const RunResult r = run(with(with({TARVELIXSUM_PATH}, args), {"-"}), {}, "abc");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        const bool length = args[0] == "-l" || args[0].starts_with("--length");
        EXPECT_NE(r.err.find(length ? "invalid length: " : "invalid number of jobs: "),
                  std::string::npos)
            << r.err;
        // The path is joined to the text by literal concatenation, so the macro must expand to a
        // string literal.
        EXPECT_NE(r.err.find("Try '" TARVELIXSUM_PATH " --help'"), std::string::npos) << r.err;
    }
}

TEST(TarvelixsumOptions, NoNamesPrintsDigestsOnly) {
    const TempDir dir;
    dir.write("abc", "abc");
    // The file and standard input hold the same three bytes, so all three digests must be equal,
    // with "-" in the middle read like any operand.
    const RunResult r =
        run({TARVELIXSUM_PATH, "--no-names", "-l", "224", "abc", "-", "abc"}, dir.path(), "abc");
    EXPECT_EQ(r.out,
              "eeffac89f540fc49be3c06339efe255782adc610f8c28c053c853c59\n"
              "eeffac89f540fc49be3c06339efe255782adc610f8c28c053c853c59\n"
              "eeffac89f540fc49be3c06339efe255782adc610f8c28c053c853c59\n");
    EXPECT_EQ(run({TARVELIXSUM_PATH, "--no-names", "-c", "abc"}, dir.path()).status, 1);
    EXPECT_EQ(run({TARVELIXSUM_PATH, "--no-names", "--tag", "abc"}, dir.path()).status, 1);
}

TEST(TarvelixsumOptions, HelpAndVersionInCoreutilsStyle) {
    const RunResult help = run({TARVELIXSUM_PATH, "--help", "--foo"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: " TARVELIXSUM_PATH " [OPTION]... [FILE]...\n"))
        << help.out;
    for (const char* option : {"--binary", "--check", "--jobs=N", "--length=BITS", "--no-names",
                               "--progress", "--tag", "--text", "--zero", "--ignore-missing",
                               "--quiet", "--status", "--strict", "--warn", "--help", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    const RunResult version = run({TARVELIXSUM_PATH, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("tarvelixsum (Tarvelix) ")) << version.out;
}

// The memory a check line takes grows like the line: with room for a few copies of a 32 MiB name
// above what a short name needs, the long one is still reported (copies of the name are all it
// takes; anything kept per byte of it would need many times more).
TEST(TarvelixsumCheck, LongNamesTakeMemoryLikeTheirLine) {
    TARVELIX_POSIX_ONLY("no ulimit to bound the address space");
    if (emulated()) GTEST_SKIP() << "ulimit -v would limit the emulator's own address space";
    constexpr long kNameKib = 32 << 10;
    const TempDir dir;
    dir.write("short", std::string(64, '0') + "  " + std::string(10, 'a') + "\n");
    dir.write("long", std::string(64, '0') + "  " + std::string(kNameKib << 10, 'a') + "\n");
    auto reports = [&](long kib, const std::string& list) {
        const auto r = run(address_limited(kib, {TARVELIXSUM_PATH, "-c", list}), dir.path());
        return r.status == 1 && r.err.ends_with(": WARNING: 1 listed file could not be read\n");
    };
    constexpr long kHigh = 4 << 20;
    if (!reports(kHigh, "short"))
        GTEST_SKIP() << "needs more than 4 GiB of address space (sanitizer?)";
    const long short_needs =
        lowest_passing(0, kHigh, [&](long kib) { return reports(kib, "short"); });
    EXPECT_TRUE(reports(short_needs + 12 * kNameKib, "long"));
}

// The requests in flight take memory bounded in bytes, not only in number. A large file at the
// front of the list holds up the results of the files behind it, which go on being hashed;
// 16,000 lines of 3,980-byte names behind it (64 MB of list, all of them in flight when only
// their number counts) get through with 64 MiB above what one short line needs, at one job and
// at the default, and so with any more: more room starts more workers, none of which may take
// address space the window needs (a heap of a worker's own reserves 64 MiB).
TEST(TarvelixsumCheck, ManyLongNamesInFlightTakeBoundedMemory) {
    TARVELIX_POSIX_ONLY("no ulimit to bound the address space");
    if (emulated()) GTEST_SKIP() << "ulimit -v would limit the emulator's own address space";
    constexpr std::size_t kLines = 16000;
    const TempDir dir;
    // A name of 3,980 bytes, its components within a name's limit.
    std::string folder = ".";
    for (int i = 0; i < 19; ++i) {
        folder += "/" + std::string(198, static_cast<char>('a' + i));
        std::filesystem::create_directory(dir.path() / folder);
    }
    std::string name = folder.substr(2) + "/f";
    while (name.size() < 3980)
        name.insert(0, "./");
    dir.write(folder + "/f", "small");
    dir.write("large", std::string(std::size_t{64} << 20, 'x'));
    const std::string zeros = std::string(64, '0') + "  ";
    std::string many = zeros + "large\n";
    many.reserve(kLines * (zeros.size() + name.size() + 1));
    for (std::size_t i = 0; i < kLines; ++i)
        many += zeros + name + "\n";
    dir.write("short", zeros + "large\n");
    dir.write("many", many);
    for (const char* jobs : {"1", "0"}) {
        SCOPED_TRACE(jobs);
        std::vector<std::string> argv = {TARVELIXSUM_PATH, "--status", "-c"};
        if (std::string(jobs) != "0") argv.insert(argv.begin() + 1, {"-j", jobs});
        auto gets_through = [&](long kib, const std::string& list) {
            std::vector<std::string> with_list = argv;
            with_list.push_back(list);
            const auto r = run(address_limited(kib, with_list), dir.path());
            return r.status == 1 && r.out.empty() && r.err.empty();
        };
        constexpr long kHigh = 4 << 20;
        if (!gets_through(kHigh, "short"))
            GTEST_SKIP() << "needs more than 4 GiB of address space (sanitizer?)";
        const long short_needs =
            lowest_passing(0, kHigh, [&](long kib) { return gets_through(kib, "short"); });
        const long most_mib = std::string(jobs) == "1" ? 64 : 512;
        for (long more_mib = 64; more_mib <= most_mib; more_mib += 32)
            EXPECT_TRUE(gets_through(short_needs + (more_mib << 10), "many")) << more_mib;
    }
}

}  // namespace
}  // namespace tarvelix::testing
