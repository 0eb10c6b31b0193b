// Parallel hashing changes nothing but the speed: -j N prints what -j 1 prints, byte for byte.
#include "test_support.h"

namespace tarvelix::testing {
namespace {

// Many files of mixed sizes, with missing files and a directory among them, so that errors
// and lines must interleave in operand order.
std::vector<std::string> many_operands(const TempDir& dir) {
    std::mt19937 rng(7);
    std::filesystem::create_directory(dir.path() / "dir");
    std::vector<std::string> operands;
    for (int i = 0; i < 400; ++i) {
        std::string name = "f";
        name += std::to_string(i);
        if (i % 37 == 0) name += "\nodd";
        const std::size_t size = i % 50 == 0 ? (1 << 20) + rng() % 70000 : rng() % 9000;
        const auto bytes = random_bytes(rng, size);
        dir.write(name, std::string(bytes.begin(), bytes.end()));
        operands.push_back(name);
        if (i % 23 == 0) operands.push_back(std::string("missing") += std::to_string(i));
        if (i % 41 == 0) operands.push_back("dir");
    }
    return operands;
}

std::vector<std::string> command(std::vector<std::string> options,
                                 const std::vector<std::string>& operands) {
    std::vector<std::string> argv = {TARVELIXSUM_PATH};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), operands.begin(), operands.end());
    return argv;
}

std::vector<std::string> with_jobs(std::vector<std::string> options, const char* jobs) {
    options.push_back("-j");
    options.push_back(jobs);
    return options;
}

void expect_same(const RunResult& a, const RunResult& b) {
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.err, b.err);
    EXPECT_EQ(a.status, b.status);
}

TEST(TarvelixsumJobs, SameOutputAsOneJob) {
    const TempDir dir;
    const auto operands = many_operands(dir);
    for (const std::vector<std::string>& format :
         std::vector<std::vector<std::string>>{{}, {"--tag", "-l", "384"}, {"-z"}}) {
        const RunResult sequential = run(command(with_jobs(format, "1"), operands), dir.path());
        ASSERT_EQ(sequential.status, 1);
        for (const char* jobs : {"2", "8", "64"})
            expect_same(run(command(with_jobs(format, jobs), operands), dir.path()), sequential);
        expect_same(run(command(format, operands), dir.path()), sequential);  // all processors
    }
}

TEST(TarvelixsumJobs, CheckModeSameOutputAsOneJob) {
    const TempDir dir;
    auto operands = many_operands(dir);
    std::erase_if(operands,
                  [](const std::string& n) { return n.starts_with("missing") || n == "dir"; });
    std::string list = run(command({"-j", "1"}, operands), dir.path()).out;
    // Spoil a few lines, list missing files and a directory, add improper lines.
    list[3] = list[3] == '0' ? '1' : '0';
    list += "0123  short\n";
    list += std::string(64, 'a') + "  missing\n";
    list += std::string(64, 'a') + "  dir\n";
    list += run(command({"-j", "1", "--tag", "-l", "224"}, operands), dir.path()).out;
    dir.write("list", list);
    for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
             {"-c"}, {"-c", "-w"}, {"-c", "--quiet"}, {"-c", "--ignore-missing"}}) {
        const RunResult sequential = run(command(with_jobs(options, "1"), {"list"}), dir.path());
        ASSERT_EQ(sequential.status, 1);
        for (const char* jobs : {"3", "16"})
            expect_same(run(command(with_jobs(options, jobs), {"list"}), dir.path()), sequential);
    }
}

TEST(TarvelixsumJobs, StandardInputGoesToTheFirstDash) {
    const TempDir dir;
    dir.write("a", "abc");
    const RunResult sequential =
        run({TARVELIXSUM_PATH, "-j", "1", "-", "a", "-", "a"}, dir.path(), "abc");
    const RunResult parallel =
        run({TARVELIXSUM_PATH, "-j", "4", "-", "a", "-", "a"}, dir.path(), "abc");
    expect_same(parallel, sequential);
    const std::string abc = "99c9b9744fc81c819b0a1813cd8940fed69db5b14cfa07f0ba591dfc3c02e872";
    const std::string empty = "33bd038ed2d9fb65cf2f4f0811e49957207809aad5f17b57c59cdfd5a268b609";
    EXPECT_EQ(parallel.out, abc + "  -\n" + abc + "  a\n" + empty + "  -\n" + abc + "  a\n");
}

// A smaller set for the runs under limits, which are many: files, a missing one, a directory.
std::vector<std::string> few_operands(const TempDir& dir) {
    std::mt19937 rng(11);
    std::filesystem::create_directory(dir.path() / "dir");
    std::vector<std::string> operands;
    for (int i = 0; i < 40; ++i) {
        const auto bytes = random_bytes(rng, rng() % 200000);
        std::string name = "g";
        name += std::to_string(i);  // not "g" + ...: g++ 12 warns falsely of overlap there
        operands.push_back(name);
        dir.write(operands.back(), std::string(bytes.begin(), bytes.end()));
    }
    operands.insert(operands.begin() + 7, "missing");
    operands.insert(operands.begin() + 20, "dir");
    return operands;
}

// The command run with its address space limited to kib KiB, as ulimit -v does.
std::vector<std::string> limited(long kib, const std::vector<std::string>& argv) {
    std::vector<std::string> shell = {
        "/bin/sh", "-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$@\""};
    shell.insert(shell.end(), argv.begin(), argv.end());
    return shell;
}

// Every run under a limit that leaves room for -j 1 but not for all the workers of -j 8 (each
// needs its buffer, its stack and room to spare) prints what -j 1 prints. The probe finds the
// lowest limit at which -j 1 gets through; from there up the limits pass through the range
// where no worker, some workers, then all of them can start.
TEST(TarvelixsumJobs, AddressSpaceLimitsChangeNothingButTheWorkers) {
    const TempDir dir;
    const auto operands = few_operands(dir);
    std::vector<std::string> listed(operands);
    std::erase(listed, "dir");
    dir.write("list", run(command({"-j", "1"}, listed), dir.path()).out + "0  bad line\n");
    const auto hash_one = command({"-j", "1"}, operands);
    const RunResult free_run = run(hash_one, dir.path());
    auto gets_through = [&](long kib) {
        const RunResult r = run(limited(kib, hash_one), dir.path());
        return r.status == free_run.status && r.out == free_run.out && r.err == free_run.err;
    };
    long low = 1000, high = 4 << 20;
    if (!gets_through(high)) GTEST_SKIP() << "needs more than 4 GiB of address space (sanitizer?)";
    while (high - low > 64) {
        const long middle = (low + high) / 2;
        (gets_through(middle) ? high : low) = middle;
    }
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> modes = {
        {{}, operands}, {{"--tag", "-l", "512"}, operands}, {{"-c", "-w"}, {"list"}}};
    for (const auto& [options, arguments] : modes) {
        const RunResult unlimited = run(command(with_jobs(options, "1"), arguments), dir.path());
        for (long kib = high; kib <= high + 96 * 1024; kib += 4 * 1024) {
            SCOPED_TRACE(::testing::Message() << "ulimit -v " << kib << " " << arguments[0]);
            const RunResult one =
                run(limited(kib, command(with_jobs(options, "1"), arguments)), dir.path());
            expect_same(one, unlimited);
            expect_same(run(limited(kib, command(with_jobs(options, "8"), arguments)), dir.path()),
                        one);
            expect_same(run(limited(kib, command(options, arguments)), dir.path()), one);
        }
    }
}

// With no thread to be had at all, every file is hashed on the main thread.
TEST(TarvelixsumJobs, RefusedThreadsChangeNothing) {
    const TempDir dir;
    const auto operands = many_operands(dir);
    const RunResult sequential = run(command({"-j", "1"}, operands), dir.path());
    std::vector<std::string> refused = command({"-j", "8"}, operands);
    refused.insert(refused.begin(), REFUSE_THREADS_PATH);
    const RunResult r = run(refused, dir.path());
    if (r.status == 125) GTEST_SKIP() << r.err;
    expect_same(r, sequential);
    refused.erase(refused.begin() + 2, refused.begin() + 4);  // the default: all processors
    expect_same(run(refused, dir.path()), sequential);
}

// Input that keeps coming for longer than the display waits before it first appears.
TEST(TarvelixsumJobs, ProgressNeverGoesToAPipe) {
    const RunResult r = run({"/bin/sh", "-c",
                             "{ head -c 1048576 /dev/zero; sleep 1.5; head -c 1048576 /dev/zero; }"
                             " | exec \"$0\" --progress --no-names",
                             TARVELIXSUM_PATH});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), 65u);
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace tarvelix::testing
