// SPDX-License-Identifier: MIT
// tarvelixsum against the installed sha256sum: one table of scenarios run with both, the
// transcripts compared once digests, program name and algorithm name are replaced by labels.
#include <locale.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "test_helpers_internal.h"

namespace tarvelix::testing {
namespace {

// Files every scenario can use, the same in both tools' directories.
const std::map<std::string, std::string>& fixtures() {
    // Built at the first call and never deleted, so the map stays valid for any caller until the
    // process ends, whatever the order in which static objects are destroyed.
    static const auto* files = [] {
        auto* f = new std::map<std::string, std::string>{
            {"a", "abc"},         {"empty", ""},     {"sp ace", "x"},    {"new\nline", "y"},
            {"back\\slash", "z"}, {"cr\rname", "w"}, {"tab\tname", "v"}, {"it's", "u"},
        };
        // The fixed seed makes "big" the same in each run of the tests.
        std::mt19937 rng(4);
        const auto big = random_bytes(rng, 3 * 1024 * 1024 + 5);  // several reads long
        (*f)["big"] = std::string(big.begin(), big.end());
        return f;
    }();
    return *files;
}

// Checksum files, written for each tool with its own digests: %{file} is the digest of a
// fixture in lower case, %{file:U} in upper case, %Z a digest that matches nothing, %TAG the
// tool's algorithm tag.
const std::map<std::string, std::string> kCheckFiles = {
    {"good", "%{a}  a\n%{empty}  empty\n%{sp ace}  sp ace\n%{big}  big\n"},
    {"mixed", "%{a}  a\n%Z  empty\nbad line\n%{a}  missing\n"},
    {"missing_only", "%{a}  missing\n"},
    {"twice_missing", "%{a}  missing\n%{a}  missing\n%{a} a\n"},
    {"no_entries", "bad\n\n# comment\n"},
    {"empty_list", ""},
    {"star", "%{a} *a\n%{a} a\n"},
    {"single", "%{a} a\n%{a}  a\n"},
    {"tags",
     "%TAG (a) = %{a}\n%TAG(a)=%{a}\n%TAG (a) =  %{a}\n  %TAG (a) = %{a}\n"
     "%TAG (sp ace) = %{sp ace}\n%TAG (a) = %Z\n"},
    {"bad_tags",
     "%TAGx (a) = %{a}\n%TAG (a) = %{a}0\n%TAG (a) = %{a}\t\n%TAG a) = %{a}\n%TAG (a = %{a}\n"
     "%TAG  (a) = %{a}\n%TAG (a) %{a}\n%TAG (a) = \n%TAG\n"},
    {"crlf", "%{a}  a\r\n%{a:U}  a\n \t%{a}  a\n%TAG (a) = %{a:U}\r\n\r\n"},
    {"escaped_newline", "\\%{new\nline}  new\\nline\n"},
    {"escaped",
     "\\%{new\nline}  new\\nline\n\\%{back\\slash}  back\\\\slash\n\\%{cr\rname}  cr\\rname\n"
     "%{back\\slash}  back\\slash\n\\%TAG (back\\\\slash) = %{back\\slash}\n"},
    {"bad_escapes", "\\%{a}  a\\x\n\\%{a}  a\\\n"},
    {"odd_lines", "  # not a comment\n   \n\t\n%{a}  \n%{a}\n%{a} \n%{a}x  a\n%{a}0  a\n%{a}\ta\n"},
    {"nul_byte", std::string("%{a}  a\0junk\n", 13)},
    {"listed_odd", "%{a}  sp ace2\n\\%{a}  new\\nl2\n%{a}  a'b\n%{a}  tab\tname\n"},
    {"dir_listed", "%{a}  dir\n"},
    {"stdin_listed", "%{a}  -\n"},
    {"odd list", "nothing here\n"},
};

// How standard streams are set up beyond a pipe for each.
enum class Redirect {
    // The order matters: run_scenario uses the value as an index into kRedirects, so an enumerator
    // added or moved here needs the same change there.
    kNone,
    kStdoutFull,
    kStdoutClosed,
    kStdinDirectory,
    kStdinClosed,
    kBothClosed
};

// One command line for both tools, with its surroundings. No expected output is stored as a rule,
// since sha256sum's own run supplies it. The entries of kScenarios are filled in by position, so a
// new field belongs at the end, with a default.
struct Scenario {
    const char* what;
    // Without the program, which run_scenario puts in front.
    std::vector<std::string> args;
    std::string input = {};  // a template, like the checksum files
    Redirect redirect = Redirect::kNone;
    // Given to the tool as LC_ALL. It also decides which test runs the scenario: "C" goes to
    // SameTranscriptAsSha256sum, any other value to SameTranscriptInOtherLocales.
    const char* locale = "C";
    // The one listed difference: in check mode tarvelixsum escapes names as it does when
    // hashing (backslash, newline, carriage return), where this coreutils only escapes names
    // with a newline. When set, tarvelixsum's normalised stdout must be this, and differ
    // from sha256sum's; stderr and status must still agree.
    std::optional<std::string> check_escaping = {};
};

// The scenarios share one directory per tool and run one after the other, so an entry must not
// create, change or remove files there: later entries would see it. Names such as "missing" and
// "nothere" count on having no file behind them.
const Scenario kScenarios[] = {
    // Hashing.
    {"plain files", {"a", "empty", "sp ace", "big"}},
    {"names needing escapes", {"new\nline", "back\\slash", "cr\rname", "tab\tname", "it's"}},
    {"binary mode", {"-b", "a", "back\\slash"}},
    {"text mode", {"-t", "a"}},
    {"tag", {"--tag", "a", "new\nline", "cr\rname", "back\\slash"}},
    {"zero ends lines with NUL and does not escape", {"-z", "a", "new\nline", "cr\rname"}},
    {"tag and zero", {"--tag", "-z", "a", "back\\slash"}},
    {"text before tag is fine", {"-t", "--tag", "a"}},
    {"binary then text then tag", {"-b", "-t", "--tag", "a"}},
    {"errors in between", {"a", "dir", "missing", "empty", "missing"}},
    {"quoting of odd names in errors",
     {"--",
      "sp ace2",
      "new\nl2",
      "cr\rn2",
      "b\\s2",
      "t\tab",
      "\x01"
      "ctl",
      "\xff",
      "\xc3\xa9",
      "-x",
      "a'b\"c",
      "a'b",
      "",
      "~x",
      "a~",
      "#x",
      "a#",
      "a=b",
      "x*",
      "a$b",
      "{}",
      "{",
      "}",
      "a{",
      "a,b",
      "%",
      "+",
      "@",
      "]",
      "?",
      "a:b",
      "a':",
      "a'\n",
      "'\n",
      "\x01'\n",
      "a'\x01",
      "a\n'",
      "x'y'\n",
      "a'\nb",
      "a'{",
      "a' ",
      "\x7f",
      "\x1b"}},
    {"UTF-8 names in a UTF-8 locale",
     {"\xc3\xa9", "\xc2\x80", "\xe2\x82\xac'", "\xed\xa0\x80", "\xef\xbf\xbf", "\xc3", "a\xe2\x80"},
     "",
     Redirect::kNone,
     "C.UTF-8"},
    {"standard input by default", {}, "abc"},
    {"standard input by name, twice", {"-", "-b", "-"}, "abc"},
    {"standard input is a directory", {}, "", Redirect::kStdinDirectory},
    {"double dash", {"--", "-c"}},
    {"a full standard output", {"a"}, "", Redirect::kStdoutFull},
    {"a closed standard output", {"a", "empty"}, "", Redirect::kStdoutClosed},
    {"help to a full standard output", {"--help"}, "", Redirect::kStdoutFull},
    {"a closed standard input", {}, "", Redirect::kStdinClosed},
    {"a closed standard input by name", {"-"}, "", Redirect::kStdinClosed},
    {"a closed standard input among files", {"a", "-", "empty", "-"}, "", Redirect::kStdinClosed},
    {"a closed standard input, tagged", {"--tag", "-"}, "", Redirect::kStdinClosed},
    {"a closed standard input that is not read", {"a"}, "", Redirect::kStdinClosed},
    {"a closed standard input and output", {"-", "a"}, "", Redirect::kBothClosed},

    // Options that make no sense together, and option syntax.
    {"tag with text", {"--tag", "-t", "a"}},
    {"zero when checking", {"-c", "-z", "good"}},
    {"tag when checking", {"-c", "--tag", "good"}},
    {"binary when checking", {"-c", "-b", "good"}},
    {"text when checking", {"-t", "-c", "good"}},
    {"tag with text beats zero when checking", {"--tag", "-t", "-c", "-z", "good"}},
    {"zero beats tag when checking", {"-c", "-z", "--tag", "good"}},
    {"tag beats binary when checking", {"-c", "-b", "--tag", "good"}},
    {"ignore-missing without check", {"--ignore-missing", "a"}},
    {"status without check", {"--status", "a"}},
    {"warn without check", {"-w", "a"}},
    {"quiet without check", {"--quiet", "a"}},
    {"strict without check", {"--strict", "a"}},
    {"the last of quiet and status counts", {"--quiet", "--status", "a"}},
    {"the last of status and quiet counts", {"--status", "--quiet", "a"}},
    {"ignore-missing is reported before strict", {"--strict", "--ignore-missing", "a"}},
    {"unknown long option", {"--foo"}},
    {"unknown short option", {"-cx"}},
    {"ambiguous abbreviation", {"--s", "a"}},
    {"ambiguous tag or text", {"--t", "a"}},
    {"abbreviations", {"--ch", "good"}},
    {"abbreviation of binary", {"--b", "a"}},
    {"argument to a flag", {"--check=x"}},
    {"an error stops before help", {"--foo", "--help"}},

    // Checking.
    {"all good", {"-c", "good"}},
    {"mismatch, improper line and missing file", {"-c", "mixed"}},
    {"quiet", {"-c", "--quiet", "mixed"}},
    {"status", {"-c", "--status", "mixed"}},
    {"warn", {"-c", "-w", "mixed"}},
    {"strict", {"-c", "--strict", "mixed"}},
    {"ignore missing", {"-c", "--ignore-missing", "mixed"}},
    {"ignore missing with nothing verified", {"-c", "--ignore-missing", "missing_only"}},
    {"ignore missing with nothing verified, status",
     {"-c", "--status", "--ignore-missing", "missing_only"}},
    {"missing only", {"-c", "missing_only"}},
    {"plural warnings", {"-c", "twice_missing"}},
    {"ignore missing across files", {"-c", "--ignore-missing", "twice_missing", "good"}},
    {"warn beats status when last", {"-c", "--status", "--warn", "mixed"}},
    {"warn beats quiet when last", {"-c", "--quiet", "--warn", "mixed"}},
    {"status beats warn when last", {"-c", "--warn", "--status", "mixed"}},
    {"no entries", {"-c", "no_entries"}},
    {"no entries, warn", {"-c", "-w", "no_entries"}},
    {"no entries, status", {"-c", "--status", "no_entries"}},
    {"empty checksum file", {"-c", "empty_list"}},
    {"strict with a file without entries", {"-c", "--strict", "good", "no_entries"}},
    {"mode character then single space", {"-c", "--strict", "star"}},
    {"single space then two", {"-c", "single"}},
    {"the first file decides the spacing of the next", {"-c", "single", "star"}},
    {"tags", {"-c", "-w", "tags"}},
    {"malformed tags", {"-c", "-w", "bad_tags"}},
    {"CRLF, upper case and leading blanks", {"-c", "-w", "crlf"}},
    {"escaped name with a newline", {"-c", "escaped_newline"}},
    {"escaped names",
     {"-c", "escaped"},
     "",
     Redirect::kNone,
     "C",
     "\\new\\nline: OK\n\\back\\\\slash: OK\n\\cr\\rname: OK\n\\back\\\\slash: OK\n"
     "\\back\\\\slash: OK\n"},
    {"escaped names, status", {"-c", "--status", "escaped"}},
    {"bad escapes", {"-c", "-w", "bad_escapes"}},
    {"odd lines", {"-c", "-w", "odd_lines"}},
    {"a NUL byte ends the name", {"-c", "nul_byte"}},
    {"odd names listed but missing", {"-c", "listed_odd"}},
    {"a directory listed", {"-c", "--ignore-missing", "dir_listed"}},
    {"standard input listed", {"-c", "stdin_listed"}, "abc"},
    {"standard input listed twice", {"-c", "stdin_listed", "stdin_listed"}, "abc"},
    {"checksums on standard input", {"-c"}, "%{a}  a\n%{empty}  empty\n"},
    {"checksums on standard input cannot list it", {"-c", "-"}, "%{a}  -\n"},
    {"improper line on standard input", {"-c", "-w", "-"}, "bad\n"},
    {"checksum file missing or a directory", {"-c", "nothere", "dir", "good"}},
    {"checksum file on standard input is a directory", {"-c"}, "", Redirect::kStdinDirectory},
    {"quoted checksum file name", {"-c", "-w", "odd list"}},
    {"check to a full standard output", {"-c", "good"}, "", Redirect::kStdoutFull},
    {"status to a full standard output", {"-c", "--status", "good"}, "", Redirect::kStdoutFull},
    {"checksums on a closed standard input", {"-c"}, "", Redirect::kStdinClosed},
    {"checksums on a closed standard input by name", {"-c", "-"}, "", Redirect::kStdinClosed},
    {"a closed standard input listed", {"-c", "stdin_listed"}, "", Redirect::kStdinClosed},
    {"a closed standard input not listed", {"-c", "good"}, "", Redirect::kStdinClosed},
    {"a closed standard input, status",
     {"-c", "--status", "stdin_listed"},
     "",
     Redirect::kStdinClosed},
};

// What sets one tool's transcript apart from the other's, apart from the digests; normalise turns
// each of these strings into a label.
struct Tool {
    // Used to start the tool and also looked for in its messages, which name the program by the
    // path it was started with.
    std::string path;
    std::string tag;   // in --tag lines
    std::string word;  // in "improperly formatted WORD checksum line"
};

// Looks in fixed directories and not in PATH, and takes the first executable found. No result
// makes the whole suite skip, not fail.
std::optional<std::string> find_sha256sum() {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        const std::string path = std::string(dir) + "/sha256sum";
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return std::nullopt;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    // An empty string is found at every position, so the loop below would keep inserting without
    // end.
    if (from.empty()) return;
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // string is not replaced again: "a" to "<a>" gives "<a>" and stops there.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string upper(std::string text) {
    // Changing a to f is enough for hexadecimal digits; other characters stay as they are.
    for (char& c : text)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// One tool's directory of fixtures and checksum files, and its digest of each fixture.
class Workspace {
  public:
    // The order of the steps counts: the fixtures must exist before the tool can hash them, and
    // the digests must be known before expand can fill in the checksum files.
    explicit Workspace(Tool tool) : tool_(std::move(tool)) {
        for (const auto& [name, content] : fixtures())
            dir_.write(name, content);
        // Serves as the operand that is not a file and as the source of the "<dir" redirection.
        std::filesystem::create_directory(dir_.path() / "dir");
        for (const auto& [name, content] : fixtures()) {
            // With -z names are not escaped. Without it the line for a name like "new\nline" would
            // begin with a backslash, and the digest cut out below would be shifted by one
            // character.
            const RunResult r = run({tool_.path, "-z", name}, dir_.path());
            EXPECT_EQ(r.status, 0) << name;
            // A 256-bit digest is 64 hexadecimal digits and stands at the start of the line.
            digests_[name] = r.out.substr(0, 64);
        }
        // Comes last because expand looks up digests_, which the loop above has just filled.
        for (const auto& [name, content] : kCheckFiles)
            dir_.write(name, expand(content));
    }

    // Fills in a template with this tool's digests and tag.
    std::string expand(const std::string& text) const {
        std::string out;
        // No step in the loop header: each branch moves i past what it has used, a whole
        // placeholder or a single character.
        for (std::size_t i = 0; i < text.size();) {
            // Matched as a prefix with no look at what follows, so "%TAGx" becomes the tag with an
            // x behind it, which the malformed tags rely on.
            if (text.compare(i, 4, "%TAG") == 0) {
                out += tool_.tag;
                i += 4;
            } else if (text.compare(i, 2, "%Z") == 0) {
                // As long as a real digest, so the line is still well formed and reaches the
                // comparison.
                out += std::string(64, '0');
                i += 2;
            } else if (text.compare(i, 2, "%{") == 0) {
                // A template has to close each "%{", and a fixture name used in one cannot contain
                // '}', since the first one found ends the name.
                const std::size_t end = text.find('}', i);
                std::string name = text.substr(i + 2, end - i - 2);
                // For "%{a:U}" the name is cut out as "a:U", the suffix is dropped to leave "a",
                // and the digest goes in with upper-case letters.
                const bool up = name.ends_with(":U");
                if (up) name.resize(name.size() - 2);
                // A name that is no fixture makes at() throw, so a misspelt template stops the
                // test and is not passed on to the tools.
                const std::string& digest = digests_.at(name);
                out += up ? upper(digest) : digest;
                i = end + 1;
            } else {
                // Anything else is copied as it is, including a '%' that starts none of the
                // placeholders.
                out += text[i++];
            }
        }
        return out;
    }

    RunResult run_scenario(const Scenario& s) const {
        std::vector<std::string> argv;
        // Indexed by Redirect, in the order of its enumerators. "<dir" is a relative name and
        // works because the command runs in the workspace, where the constructor made that
        // directory.
        static const char* const kRedirects[] = {"", ">/dev/full", ">&-", "<dir", "<&-", "<&- >&-"};
        // A scenario without redirection starts the tool directly, with no shell in between.
        if (s.redirect != Redirect::kNone) {
            // The tool's path, pushed next, becomes $0 and the scenario's arguments become "$@";
            // the quotes keep blanks, newlines and empty arguments intact. Because of exec the
            // exit status is the tool's own and not the shell's.
            argv = {"/bin/sh", "-c",
                    std::string("exec \"$0\" \"$@\" ") + kRedirects[static_cast<int>(s.redirect)]};
        }
        argv.push_back(tool_.path);
        argv.insert(argv.end(), s.args.begin(), s.args.end());
        // Set in the test process itself, from which the child inherits it, so scenarios cannot
        // run in parallel threads of this process.
        setenv("LC_ALL", s.locale, 1);
        RunResult r = run(argv, dir_.path(), expand(s.input));
        // Back to the value SetUpTestSuite chose, so that one scenario's locale does not reach the
        // next run.
        setenv("LC_ALL", "C", 1);
        r.out = normalise(r.out);
        r.err = normalise(r.err);
        return r;
    }

  private:
    std::string normalise(std::string text) const {
        // Done before the algorithm names, which might also occur within the path and would then
        // break it up.
        replace_all(text, tool_.path, "<PROG>");
        for (const auto& [name, digest] : digests_) {
            // The label is the fixture whose content has this digest, whatever was really read:
            // "abc" from standard input shows as <a>, because the fixture "a" holds the same
            // bytes.
            replace_all(text, digest, "<" + name + ">");
            replace_all(text, upper(digest), "<" + name + ">");
        }
        // The tag has to go before the word, which can be its beginning: with "TARVELIX" replaced
        // first, "TARVELIX-256" would end as "<ALGO>-256" and no longer match the label for
        // "SHA256".
        replace_all(text, tool_.tag, "<ALGO>");
        replace_all(text, tool_.word, "<ALGO>");
        return text;
    }

    Tool tool_;
    TempDir dir_;
    // From fixture name to the digest this tool printed for it. Since each tool supplies its own,
    // a wrong digest would pass unnoticed here; these tests compare behaviour and format.
    std::map<std::string, std::string> digests_;
};

// Holds the two workspaces for the whole suite, so the fixtures are written and hashed once and
// not again for each test. Both pointers stay null when there is no sha256sum, and SetUp then
// skips.
class DifferentialTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // With this variable set, GNU option parsing stops at the first operand, which would
        // change how a command line with options after names is read.
        unsetenv("POSIXLY_CORRECT");
        // Must come before the workspaces are made, because their constructor runs the tools in
        // whatever locale is set at that time.
        setenv("LC_ALL", "C", 1);
        const auto sha256sum = find_sha256sum();
        // Leaves both pointers null, which is the sign SetUp looks for.
        if (!sha256sum) return;
        reference_ = new Workspace({*sha256sum, "SHA256", "SHA256"});
        // Here the tag and the word differ, while sha256sum uses "SHA256" for both; that is why
        // Tool keeps two fields.
        ours_ = new Workspace({TARVELIXSUM_PATH, "TARVELIX-256", "TARVELIX"});
    }
    static void TearDownTestSuite() {
        // Also right after a skipped suite, since deleting a null pointer does nothing.
        delete reference_;
        delete ours_;
    }
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the bodies can dereference both
        // pointers without a check of their own.
        if (reference_ == nullptr) GTEST_SKIP() << "sha256sum is not installed";
    }

    static inline Workspace* reference_ = nullptr;
    static inline Workspace* ours_ = nullptr;
};

// Whether this build's C library can load the locale: a big-endian one rejects the host's
// little-endian locale files unless a big-endian copy was made for it.
bool locale_loads(const char* name) {
    // Loads the locale into an object of its own without making it current, so the test process
    // keeps its locale; the object has to be freed again.
    const locale_t loaded = newlocale(LC_ALL_MASK, name, nullptr);
    if (loaded == nullptr) return false;
    freelocale(loaded);
    return true;
}

void expect_same_transcripts(const Workspace& reference, const Workspace& ours, bool in_c_locale) {
    for (const Scenario& s : kScenarios) {
        // Keeps the scenarios of one kind, so that each is run by exactly one of the two tests and
        // a missing locale cannot hold back those in "C".
        if ((std::string_view(s.locale) == "C") != in_c_locale) continue;
        SCOPED_TRACE(s.what);
        const RunResult expected = reference.run_scenario(s);
        const RunResult actual = ours.run_scenario(s);
        if (s.check_escaping) {
            EXPECT_EQ(actual.out, *s.check_escaping);
            // Guards the exception itself: once sha256sum gives the same output, the test fails
            // until the entry is turned back into a plain comparison.
            EXPECT_NE(expected.out, actual.out) << "no longer differs: drop check_escaping";
        } else {
            EXPECT_EQ(actual.out, expected.out);
        }
        // Compared in both cases, since check_escaping excuses a difference on standard output
        // alone.
        EXPECT_EQ(actual.err, expected.err);
        EXPECT_EQ(actual.status, expected.status);
    }
}

TEST_F(DifferentialTest, SameTranscriptAsSha256sum) {
    expect_same_transcripts(*reference_, *ours_, true);
}

TEST_F(DifferentialTest, SameTranscriptInOtherLocales) {
    // All locales are tried before anything runs, so one that cannot be loaded skips this whole
    // test and not just its own scenario.
    for (const Scenario& s : kScenarios)
        if (std::string_view(s.locale) != "C" && !locale_loads(s.locale))
            GTEST_SKIP() << "this target's C library cannot load the locale " << s.locale;
    expect_same_transcripts(*reference_, *ours_, false);
}

}  // namespace
}  // namespace tarvelix::testing
