// SPDX-License-Identifier: MIT
// tarvelix-kat as a user runs it: what it prints, the files it writes and its exit statuses.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "answer_sets.h"
#include "test_helpers_internal.h"

namespace tarvelix::kat {
namespace {

namespace fs = std::filesystem;
using tarvelix::testing::read_file;
using tarvelix::testing::run;
using tarvelix::testing::RunResult;
using tarvelix::testing::TempDir;

const fs::path kAnswers = KAT_ANSWERS_DIR;
const std::string kProgram = TARVELIX_KAT_PATH;

RunResult kat(std::vector<std::string> args, const fs::path& cwd = {},
              std::string_view input = {}) {
    args.insert(args.begin(), kProgram);
    return run(args, cwd, input, std::chrono::seconds(120));
}

std::string shipped(const std::string& name) {
    return read_file(kAnswers / name);
}

// The number of the line that holds byte at of text.
std::size_t line_at(const std::string& text, std::size_t at) {
    return 1 + static_cast<std::size_t>(
                   std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

// The text with every "MD = " line taken out: a request whose answers are the text.
std::string without_answers(const std::string& text) {
    std::string request;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start + 1);
        if (!line.starts_with("MD = ")) request += line;
        start = end + 1;
    }
    return request;
}

// The names written by generate for these lengths, each with its shipped content.
void expect_complete_set(const fs::path& dir, std::vector<int> lengths) {
    std::size_t files = 0;
    for (const auto& item : fs::directory_iterator(dir)) {
        ++files;
        const std::string name = item.path().filename().string();
        EXPECT_EQ(read_file(item.path()), shipped(name)) << name;
    }
    EXPECT_EQ(files, 4 * lengths.size());
}

// ---------------------------------------------------------------------------------------------
// check

TEST(KatCheck, PassesTheShippedSetsAndVecwritersFiles) {
    std::vector<std::string> args = {"check"};
    std::string expected;
    for (const SetKind kind : {SetKind::kShort, SetKind::kLong, SetKind::kMonteCarlo}) {
        for (const int bits : kDigestLengths) {
            const std::string path = (kAnswers / set_file_name(kind, bits)).string();
            args.push_back(path);
            const char* count = kind == SetKind::kShort  ? "2048 answers"
                                : kind == SetKind::kLong ? "128 answers"
                                                         : "100 answers";
            expected += path + ": " + count + " OK\n";
        }
    }
    const RunResult result = kat(args);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);

    const TempDir dir;
    ASSERT_EQ(run({VECWRITER_PATH}, dir.path()).status, 0);
    const RunResult vectors = kat(
        {"check", "tarvelix_224.txt", "tarvelix_256.txt", "tarvelix_384.txt", "tarvelix_512.txt"},
        dir.path());
    EXPECT_EQ(vectors.out,
              "tarvelix_224.txt: 7 answers OK\ntarvelix_256.txt: 7 answers OK\n"
              "tarvelix_384.txt: 7 answers OK\ntarvelix_512.txt: 7 answers OK\n");
    EXPECT_EQ(vectors.err, "");
    EXPECT_EQ(vectors.status, 0);
}

// One wrong digit in an answer (or in a message) is reported at the answer's line, and a good
// file checked in the same run still passes.
TEST(KatCheck, ReportsAPlantedWrongAnswerAtItsLine) {
    const TempDir dir;
    ASSERT_EQ(run({VECWRITER_PATH}, dir.path()).status, 0);
    const struct {
        std::string source;   // a shipped file, or one that vecwriter wrote
        std::string entry;    // the entry's first line
        std::string planted;  // what is changed in the lines that follow it
        std::string label;
        std::size_t answers;
    } cases[] = {
        {"ShortMsgKAT_256.txt", "Len = 1234\n", "MD = ", "Len = 1234", 2048},
        {"ShortMsgKAT_224.txt", "Len = 13\n", "Msg = ", "Len = 13", 2048},  // the message
        {"LongMsgKAT_512.txt", "Len = 35449\n", "MD = ", "Len = 35449", 128},
        {"MonteCarlo_384.txt", "j = 57\n", "MD = ", "j = 57", 100},
        {"tarvelix_384.txt", "Len = 896\n", "MD = ", "Len = 896", 7},
    };
    for (const auto& c : cases) {
        const bool from_vecwriter = c.source.starts_with("tarvelix_");
        std::string text = from_vecwriter ? read_file(dir.path() / c.source) : shipped(c.source);
        std::erase(text, '\r');  // vecwriter's text mode on Windows; check reads either
        const std::size_t field = text.find(c.planted, text.find(c.entry)) + c.planted.size();
        // The first hex digit, changed to another one.
        text[field] = text[field] == '0' ? '1' : '0';
        const fs::path planted = dir.write("planted.txt", text);
        const std::size_t md_line = line_at(text, text.find("\nMD = ", text.find(c.entry)) + 1);
        const RunResult result = kat({"check", "tarvelix_224.txt", "planted.txt"}, dir.path());
        EXPECT_EQ(result.out,
                  "tarvelix_224.txt: 7 answers OK\nplanted.txt:" + std::to_string(md_line) + ": " +
                      c.label + ": MD does not match\nplanted.txt: 1 of " +
                      std::to_string(c.answers) + " answers did NOT match\n")
            << c.source;
        EXPECT_EQ(result.err, kProgram + ": WARNING: 1 answer did NOT match\n") << c.source;
        EXPECT_EQ(result.status, 1) << c.source;
    }
}

// A file that cannot be read to its end, or read as answers, is an error naming it (and the
// line); the other files are still checked, and the status says the run was in trouble.
TEST(KatCheck, MalformedOrUnreadableFilesAreErrors) {
    const TempDir dir;
    dir.write("good.txt",
              "Len = 24\nMsg = 616263\nMD = " + tarvelix::testing::digest_hex(256, "abc") + "\n");
    dir.write("no_msg.txt", "# answers\n\nLen = 8\nMD = 00\n");
    const std::string whole = shipped("ShortMsgKAT_256.txt");
    const std::size_t cut = whole.find("Len = 43\n") + 9;
    dir.write("truncated.txt", whole.substr(0, cut));
    dir.write("empty.txt", "");
    dir.write("comments.txt", "# nothing but\n# comments\n");
    fs::create_directory(dir.path() / "directory");
    const struct {
        std::string file;
        std::string err;
    } cases[] = {
        {"no_msg.txt", "no_msg.txt:4: Len = 8 is not followed by Msg"},
        {"empty.txt", "empty.txt: no answers found"},
        {"comments.txt", "comments.txt: no answers found"},
        {"missing.txt", "missing.txt: No such file or directory"},
        {"directory", "directory: Is a directory"},
    };
    for (const auto& c : cases) {
        const RunResult result = kat({"check", c.file, "good.txt"}, dir.path());
        EXPECT_EQ(result.out, "good.txt: 1 answer OK\n") << c.file;
        EXPECT_EQ(result.err, kProgram + ": " + c.err + "\n") << c.file;
        EXPECT_EQ(result.status, 2) << c.file;
    }
    // Cut inside an entry: the answers before the cut are checked, the cut is an error.
    const RunResult truncated = kat({"check", "truncated.txt"}, dir.path());
    EXPECT_EQ(truncated.out, "");
    EXPECT_EQ(truncated.err, kProgram +
                                 ": truncated.txt:" + std::to_string(line_at(whole, cut - 1)) +
                                 ": Len = 43 ends without Msg\n");
    EXPECT_EQ(truncated.status, 2);
}

// Answer files written in text mode on Windows end their lines with CRLF; either is read on
// every system, and a file mixing both too.
TEST(KatCheck, ReadsAnswerFilesWithEitherLineEnd) {
    const TempDir dir;
    const std::string lf = shipped("ShortMsgKAT_256.txt");
    std::string crlf, mixed;
    bool odd = false;
    for (const char c : lf) {
        if (c == '\n') {
            crlf += "\r\n";
            mixed += (odd = !odd) ? "\r\n" : "\n";
        } else {
            crlf += c;
            mixed += c;
        }
    }
    dir.write("crlf.txt", crlf);
    dir.write("mixed.txt", mixed);
    const RunResult result = kat({"check", "crlf.txt", "mixed.txt"}, dir.path());
    EXPECT_EQ(result.out, "crlf.txt: 2048 answers OK\nmixed.txt: 2048 answers OK\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

TEST(KatCheck, ReadsStandardInput) {
    const RunResult result = kat({"check", "-"}, {}, shipped("MonteCarlo_224.txt"));
    EXPECT_EQ(result.out, "-: 100 answers OK\n");
    EXPECT_EQ(result.status, 0);
}

TEST(KatCheck, OutputThatCannotBeDeliveredIsAFailure) {
    TARVELIX_POSIX_ONLY("no /dev/full");
    const RunResult result = run({"/bin/sh", "-c", "exec \"$0\" check \"$1\" > /dev/full", kProgram,
                                  (kAnswers / "MonteCarlo_224.txt").string()});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("write error"), std::string::npos) << result.err;
}

// ---------------------------------------------------------------------------------------------
// respond

// A shipped file without its MD lines is a request whose response is the file itself.
TEST(KatRespond, AnswersARequestAsTheShippedFilesDo) {
    const TempDir dir;
    const struct {
        std::string file;
        int bits;
        bool from_stdin;
    } cases[] = {
        {"ShortMsgKAT_224.txt", 224, false},
        {"LongMsgKAT_512.txt", 512, true},
        {"MonteCarlo_384.txt", 384, false},
        {"ExtremelyLongMsgKAT_256.txt", 256, false},
    };
    for (const auto& c : cases) {
        const std::string request = without_answers(shipped(c.file));
        dir.write("request.txt", request);
        const RunResult result =
            c.from_stdin
                ? kat({"respond", "-l", std::to_string(c.bits), "-"}, dir.path(), request)
                : kat({"respond", "--length=" + std::to_string(c.bits), "request.txt"}, dir.path());
        EXPECT_EQ(result.out, shipped(c.file)) << c.file;
        EXPECT_EQ(result.err, "") << c.file;
        EXPECT_EQ(result.status, 0) << c.file;
    }
}

TEST(KatRespond, FillsInEveryFormKeepingLinesAsTheyCame) {
    const std::string shipped_chain = shipped("MonteCarlo_256.txt");
    const std::size_t seed_at = shipped_chain.find("Seed = ");
    const std::string seed_line =
        shipped_chain.substr(seed_at, shipped_chain.find('\n', seed_at) - seed_at + 1);
    const std::string abc = tarvelix::testing::digest_hex(256, "abc");
    const struct {
        std::string what;
        std::string request;
        std::string response;
    } cases[] = {
        // A Seed alone asks for the whole chain, as the shipped file holds it.
        {"lone seed", "# my chain\n\n" + seed_line,
         "# my chain\n\n" + shipped_chain.substr(seed_at)},
        {"CRLF endings, no last newline", "# x\r\n\r\nLen = 24\r\nMsg = 616263",
         "# x\r\n\r\nLen = 24\r\nMsg = 616263\nMD = " + abc + "\n"},
        {"CRLF endings", "Len = 24\r\nMsg = 616263\r\n\r\nRepeat = 1\r\nText = abc\r\n",
         "Len = 24\r\nMsg = 616263\r\nMD = " + abc +
             "\r\n\r\nRepeat = 1\r\nText = abc\r\nMD = " + abc + "\r\n"},
        {"vecwriter form", "/*\n* mine\n*/\n\n\nLen = 24\nMsg = abc\n\n\nLen = 0\nMsg = 0\n",
         "/*\n* mine\n*/\n\n\nLen = 24\nMsg = abc\nMD = " + abc +
             "\n\n\nLen = 0\nMsg = 0\nMD = " + tarvelix::testing::digest_hex(256, "") + "\n"},
    };
    for (const auto& c : cases) {
        const RunResult result = kat({"respond", "-"}, {}, c.request);
        EXPECT_EQ(result.out, c.response) << c.what;
        EXPECT_EQ(result.err, "") << c.what;
        EXPECT_EQ(result.status, 0) << c.what;
    }
}

// A request that cannot be answered whole gets no answer at all, so a redirected response is
// never a partial file.
TEST(KatRespond, RefusesABadRequestAndPrintsNothing) {
    const TempDir dir;
    dir.write("answered.txt", shipped("MonteCarlo_224.txt"));
    const std::string late_fault = without_answers(shipped("ShortMsgKAT_224.txt")) + "\nLen = 8\n";
    dir.write("late_fault.txt", late_fault);
    const std::size_t late_line = line_at(late_fault, late_fault.size() - 1);
    dir.write("empty.txt", "# nothing to answer\n");
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"respond", "answered.txt"}, "answered.txt:24: a request holds no MD lines"},
        {{"respond", "late_fault.txt"},
         "late_fault.txt:" + std::to_string(late_line) + ": Len = 8 ends without Msg"},
        {{"respond", "empty.txt"}, "empty.txt: no entries to answer"},
        {{"respond", "missing.txt"}, "missing.txt: No such file or directory"},
    };
    for (const auto& c : cases) {
        const RunResult result = kat(c.args, dir.path());
        EXPECT_EQ(result.out, "") << c.args.back();
        EXPECT_EQ(result.err, kProgram + ": " + c.err + "\n") << c.args.back();
        EXPECT_EQ(result.status, 2) << c.args.back();
    }
}

// A request may ask to hash 4 GiB in all, each message, Repeat and Monte Carlo checkpoint
// counted; past that it is refused before anything is hashed, at the entry that passes it.
TEST(KatRespond, RefusesARequestThatAsksTooMuchHashing) {
    std::string gibibytes;  // five Repeats of 1 GiB: the fifth passes the bound
    for (int i = 0; i < 5; ++i)
        gibibytes += "Repeat = 1073741824\nText = a\n\n";
    std::string seeds;  // a lone Seed asks for 100 checkpoints of 128,000 bytes: 336 pass it
    const std::string seed_line = "Seed = " + std::string(256, 'A') + "\n";
    for (int i = 0; i < 336; ++i)
        seeds += seed_line + "\n";
    const struct {
        std::string what;
        std::string request;
        std::string err;
    } cases[] = {
        {"one long Repeat", "Repeat = 68719476736\nText = a\n",
         "-:1: Repeat = 68719476736 takes the request past 4294967296 bytes to hash"},
        {"many Repeats", gibibytes,
         "-:13: Repeat = 1073741824 takes the request past 4294967296 bytes to hash"},
        {"lone Seeds", seeds, "-:671: Seed takes the request past 4294967296 bytes to hash"},
    };
    for (const auto& c : cases) {
        const RunResult result = kat({"respond", "-"}, {}, c.request);
        EXPECT_EQ(result.out, "") << c.what;
        EXPECT_EQ(result.err, kProgram + ": " + c.err + "\n") << c.what;
        EXPECT_EQ(result.status, 2) << c.what;
    }
}

// Memory holds one entry, not the request: 16 MiB of blank lines before an entry take no more
// address space than the entry alone, whether the request is a file or comes through a pipe
// (which is copied to a temporary file for the second reading).
TEST(KatRespond, MemoryDoesNotGrowWithTheRequest) {
    TARVELIX_POSIX_ONLY("no ulimit to bound the address space");
    if (tarvelix::testing::emulated())
        GTEST_SKIP() << "ulimit -v would limit the emulator's own address space";
    const TempDir dir;
    const std::string entry = "Len = 24\nMsg = 616263\n";
    const std::string answer = entry + "MD = " + tarvelix::testing::digest_hex(256, "abc") + "\n";
    const std::string blank(16 << 20, '\n');
    dir.write("small.txt", entry);
    dir.write("large.txt", blank + entry);
    auto answers = [&](long kib, const std::string& how, const std::string& expected) {
        const RunResult r =
            run({"/bin/sh", "-c", "ulimit -v " + std::to_string(kib) + " && " + how, kProgram},
                dir.path());
        return r.status == 0 && r.out == expected && r.err.empty();
    };
    long low = 1000, high = 4 << 20;
    const std::string small = "exec \"$0\" respond small.txt";
    if (!answers(high, small, answer))
        GTEST_SKIP() << "needs more than 4 GiB of address space (sanitizer?)";
    while (high - low > 64) {
        const long middle = (low + high) / 2;
        (answers(middle, small, answer) ? high : low) = middle;
    }
    for (const std::string how :
         {"exec \"$0\" respond large.txt", "cat large.txt | \"$0\" respond -"}) {
        EXPECT_TRUE(answers(high + 4096, how, blank + answer)) << how << " under " << high + 4096;
    }
}

// Standard input that is a file is answered from where it stands, not from the file's start.
TEST(KatRespond, StandardInputFromTheMiddleOfAFile) {
    TARVELIX_POSIX_ONLY("no POSIX shell to hand over a file half read");
    const TempDir dir;
    dir.write("request.txt", "Len = 8\nMsg = 61\n\nLen = 24\nMsg = 616263\n");
    const RunResult result = run({"/bin/sh", "-c",
                                  "{ read -r a; read -r b; read -r c; exec \"$0\" respond -; } "
                                  "< request.txt",
                                  kProgram},
                                 dir.path());
    EXPECT_EQ(result.out,
              "Len = 24\nMsg = 616263\nMD = " + tarvelix::testing::digest_hex(256, "abc") + "\n");
    EXPECT_EQ(result.status, 0);
}

// ---------------------------------------------------------------------------------------------
// generate

TEST(KatGenerate, WritesTheFourFilesOfEachLengthAsked) {
    TARVELIX_POSIX_ONLY("symbolic links and permission bits are POSIX ones");
    const TempDir dir;
    // Into the current directory by default; a symbolic link to a regular file at an answer
    // file's name is replaced by the file, not written through.
    const TempDir elsewhere;
    const auto linked = elsewhere.write("linked", "kept");
    fs::create_symlink(linked, dir.path() / "ShortMsgKAT_224.txt");
    const RunResult here = kat({"generate", "-l", "224"}, dir.path());
    EXPECT_EQ(here.out, "");
    EXPECT_EQ(here.err, "");
    EXPECT_EQ(here.status, 0);
    EXPECT_FALSE(fs::is_symlink(dir.path() / "ShortMsgKAT_224.txt"));
    EXPECT_EQ(read_file(linked), "kept");
    expect_complete_set(dir.path(), {224});

    const TempDir other;
    const RunResult there =
        kat({"generate", "--length=512", "-d", other.path().string() + "/", "-l", "512"});
    EXPECT_EQ(there.status, 0) << there.err;
    expect_complete_set(other.path(), {512});
    EXPECT_EQ(
        fs::status(other.path() / "MonteCarlo_512.txt").permissions() & fs::perms::others_read,
        fs::perms::others_read);  // not the private mode of a temporary file
}

// An answer file's name that holds a named pipe, a device or a link to one is written into, as
// a shell's redirection would: it stays what it is and nothing is renamed over it.
TEST(KatGenerate, WritesIntoWhatIsNotARegularFile) {
    TARVELIX_POSIX_ONLY("no named pipes or device nodes in the file system");
#if !defined(_WIN32)
    const TempDir dir;
    const fs::path pipe = dir.path() / "ExtremelyLongMsgKAT_224.txt";
    tarvelix::testing::FifoReader reader(pipe);
    fs::create_symlink("/dev/full", dir.path() / "MonteCarlo_256.txt");
    const RunResult full = kat({"generate", "-l", "224", "-l", "256"}, dir.path());
    EXPECT_EQ(full.status, 2);
    EXPECT_EQ(full.err, kProgram + ": MonteCarlo_256.txt: No space left on device\n");
    EXPECT_EQ(fs::symlink_status(pipe).type(), fs::file_type::fifo);
    EXPECT_EQ(reader.take(), shipped("ExtremelyLongMsgKAT_224.txt"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "MonteCarlo_256.txt"));

    if (!tarvelix::testing::make_device_like(dir.path() / "null", "/dev/null"))
        GTEST_SKIP() << "no device nodes can be made here (not root, or mounted nodev)";
    fs::remove(pipe);
    fs::rename(dir.path() / "null", pipe);
    const RunResult null = kat({"generate", "-l", "224"}, dir.path());
    EXPECT_EQ(null.status, 0) << null.err;
    EXPECT_EQ(fs::symlink_status(pipe).type(), fs::file_type::character);
#endif
}

// Every way of failing leaves the directory as it was: an earlier answer file keeps its
// content and no temporary file stays behind.
TEST(KatGenerate, FailsWithoutLeavingAPartialFile) {
    TARVELIX_POSIX_ONLY("no POSIX shell or ulimit -f");
    const TempDir dir;
    dir.write("file", "");
    const struct {
        std::string what;
        std::string shell;  // runs the program as "$0" "$@"
        std::string directory;
        std::string err;
    } cases[] = {
        {"no such directory", "", "missing",
         "missing/ShortMsgKAT_384.txt: No such file or directory"},
        {"a file on the path", "", "file/sub", "file/sub/ShortMsgKAT_384.txt: Not a directory"},
        {"no room for the file", "ulimit -f 64; trap '' XFSZ; ", "out",
         "out/ShortMsgKAT_384.txt: File too large"},
    };
    fs::create_directory(dir.path() / "out");
    const std::string old = "an earlier answer file\n";
    dir.write("out/ShortMsgKAT_384.txt", old);
    for (const auto& c : cases) {
        const RunResult result = run({"/bin/sh", "-c", c.shell + "exec \"$0\" \"$@\"", kProgram,
                                      "generate", "-l", "384", "-d", c.directory},
                                     dir.path());
        EXPECT_EQ(result.out, "") << c.what;
        EXPECT_EQ(result.err, kProgram + ": " + c.err + "\n") << c.what;
        EXPECT_EQ(result.status, 2) << c.what;
    }
    EXPECT_EQ(read_file(dir.path() / "out/ShortMsgKAT_384.txt"), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "out"), fs::directory_iterator()),
              1);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);

    // procfs takes no new file, even from root.
    const RunResult proc = kat({"generate", "-d", "/proc"});
    EXPECT_EQ(proc.err.rfind(kProgram + ": /proc/ShortMsgKAT_224.txt: ", 0), 0u) << proc.err;
    EXPECT_EQ(proc.status, 2);
}

TEST(KatGenerate, FailsInAReadOnlyDirectory) {
    TARVELIX_POSIX_ONLY("no permission bits or private mounts");
#if !defined(_WIN32)
    const TempDir dir;
    const fs::path read_only = dir.path() / "read-only";
    fs::create_directory(read_only);
    if (geteuid() != 0) {
        fs::permissions(read_only, fs::perms::owner_read | fs::perms::owner_exec);
        const RunResult result = kat({"generate", "-d", "read-only"}, dir.path());
        EXPECT_EQ(result.err, kProgram + ": read-only/ShortMsgKAT_224.txt: Permission denied\n");
        EXPECT_EQ(result.status, 2);
        EXPECT_TRUE(fs::is_empty(read_only));
        fs::permissions(read_only, fs::perms::owner_all);
        return;
    }
    // Permission bits do not stop root: a read-only bind mount in a private mount namespace
    // does.
    const std::string script =
        "mount --bind -o ro \"$1\" \"$1\" 2>/dev/null || exit 77\n"
        "\"$0\" generate -d \"$1\"; echo \"status $?\"; ls -A \"$1\"\n";
    const RunResult result =
        run({"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script, kProgram, read_only.string()});
    if (result.status != 0)
        GTEST_SKIP() << "no private read-only mount here (unshare -rm: status " << result.status
                     << ")";
    EXPECT_EQ(result.err, kProgram + ": " + read_only.string() +
                              "/ShortMsgKAT_224.txt: Read-only file system\n");
    EXPECT_EQ(result.out, "status 2\n");
#endif
}

// A full device: a small tmpfs in a private mount namespace, where the system allows one. The
// first file fits, the second does not.
TEST(KatGenerate, FailsOnAFullDevice) {
    TARVELIX_POSIX_ONLY("no private tmpfs mounts");
    const TempDir dir;
    const fs::path mount_point = dir.path() / "small";
    fs::create_directory(mount_point);
    const std::string script =
        "mount -t tmpfs -o size=1m tmpfs \"$1\" 2>/dev/null || exit 77\n"
        "printf 'earlier\\n' > \"$1/LongMsgKAT_224.txt\"\n"
        "\"$0\" generate -l 224 -d \"$1\"; echo \"status $?\"\n"
        "ls -A \"$1\"; cat \"$1/LongMsgKAT_224.txt\"\n"
        "cmp \"$1/ShortMsgKAT_224.txt\" \"$2\" && echo complete\n";
    const RunResult result =
        run({"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script, kProgram, mount_point.string(),
             (kAnswers / "ShortMsgKAT_224.txt").string()});
    if (result.status != 0)
        GTEST_SKIP() << "no private tmpfs here (unshare -rm: status " << result.status << ")";
    EXPECT_EQ(result.err, kProgram + ": " + mount_point.string() +
                              "/LongMsgKAT_224.txt: No space left on device\n");
    EXPECT_EQ(result.out, "status 2\nLongMsgKAT_224.txt\nShortMsgKAT_224.txt\nearlier\ncomplete\n");
}

// Killed while an answer file is being written, generate removes its temporary file and leaves
// what the directory held before. The tests' copy of the program holds once the temporary file
// exists (TARVELIX_TEST_HOLD_TEMPORARY; see common/atomic_file.h) and says so on standard error,
// a FIFO the shell reads: the signal comes at that moment, seen rather than guessed.
TEST(KatGenerate, InterruptedRunLeavesCompleteFilesOnly) {
    TARVELIX_POSIX_ONLY("no signals; Ctrl-C reaches a console group, not one process");
#if !defined(_WIN32)
    const TempDir dir;
    const fs::path out = dir.path() / "out";
    fs::create_directory(out);
    const fs::path earlier = dir.write("out/ShortMsgKAT_224.txt", "earlier\n");
    ASSERT_EQ(mkfifo((dir.path() / "err").c_str(), 0600), 0);
    const std::string script =
        "TARVELIX_TEST_HOLD_TEMPORARY=1 \"$0\" generate -d \"$1\" 2>\"$2\" & pid=$!\n"
        "exec 3<\"$2\"\n"
        "read -r word temporary <&3\n"
        "[ -f \"$temporary\" ] && echo \"$word, its temporary file there\"\n"
        "kill -TERM $pid; wait $pid; echo \"status $?\"\n"
        "[ -e \"$temporary\" ] || echo gone\n";
    const RunResult result = run({"/bin/sh", "-c", script, TARVELIX_KAT_HOOKED_PATH, out.string(),
                                  (dir.path() / "err").string()});
    EXPECT_EQ(result.out, "holding, its temporary file there\nstatus " +
                              std::to_string(128 + SIGTERM) + "\ngone\n");
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(out))
        names.push_back(item.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"ShortMsgKAT_224.txt"});
    EXPECT_EQ(read_file(earlier), "earlier\n");
#endif
}

// The installed program has no testing hooks: the variable that holds the tests' copy changes
// nothing in it. Asked to hold at a count no run reaches, the tests' copy says "holding" for
// each of its four temporary files and goes on, so that a hook left in the program would show
// in its messages rather than as a run that never ends.
TEST(KatGenerate, ProgramHasNoTestingHooks) {
    TARVELIX_POSIX_ONLY("no POSIX shell to set the variable for one run");
    const struct {
        std::string program;
        std::size_t holds;
    } cases[] = {{kProgram, 0}, {TARVELIX_KAT_HOOKED_PATH, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const TempDir dir;
        const RunResult result =
            run({"/bin/sh", "-c", "TARVELIX_TEST_HOLD_TEMPORARY=99 exec \"$0\" generate -l 224",
                 c.program},
                dir.path(), {}, std::chrono::seconds(120));
        EXPECT_EQ(result.status, 0) << result.err;
        std::size_t holds = 0;
        for (std::size_t at = 0; (at = result.err.find("holding ", at)) != std::string::npos; ++at)
            ++holds;
        EXPECT_EQ(holds, c.holds) << result.err;
        EXPECT_EQ(read_file(dir.path() / "ShortMsgKAT_224.txt"), shipped("ShortMsgKAT_224.txt"));
    }
}

// ---------------------------------------------------------------------------------------------
// the command line

// Usage errors are in the table that tests/command_line_test.cpp holds for all three tools.
TEST(KatUsage, HelpAndVersion) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"check", "--help"}, {"generate", "--he"}}) {
        const RunResult help = kat(args);
        EXPECT_EQ(help.out.rfind("Usage: " + kProgram + " generate [-l BITS]... [-d DIR]\n", 0),
                  0u);
        EXPECT_NE(help.out.find("forge"), std::string::npos);
        EXPECT_EQ(help.status, 0);
    }
    // The project's version, and no backend named: only the cross-checking build names its own.
    const RunResult version = kat({"--version"});
    EXPECT_EQ(version.out, "tarvelix-kat (Tarvelix) " TARVELIX_VERSION "\n");
    EXPECT_EQ(version.status, 0);
}

}  // namespace
}  // namespace tarvelix::kat
