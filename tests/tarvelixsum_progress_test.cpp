// SPDX-License-Identifier: MIT
// The progress display of tarvelixsum, driven by a clock the test sets and drawn on a
// recording screen: when it appears, what each drawing says, and how it fits the width.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "progress.h"

namespace tarvelixsum {
namespace {

using namespace std::chrono_literals;
constexpr std::uint64_t kMiB = 1 << 20;

class FakeScreen final : public Progress::Screen {
  public:
    Progress::Clock::time_point now() override { return now_; }
    std::size_t columns() override { return columns_; }
    void write(std::string_view text) override { written_ += text; }

    // Sets the clock to ms after the display was made.
    void at(std::chrono::milliseconds ms) { now_ = kStart + ms; }
    void set_columns(std::size_t columns) { columns_ = columns; }

    // Each drawing, in order, without the carriage return after it; an erase on its own shows
    // as "".
    std::vector<std::string> drawings() const {
        std::vector<std::string> drawn;
        const std::string_view erase = "\r\033[J";
        std::string_view rest = written_;
        EXPECT_TRUE(rest.empty() || rest.starts_with(erase)) << written_;
        while (!rest.empty()) {
            rest.remove_prefix(std::min(rest.size(), erase.size()));
            const std::size_t next = rest.find(erase);
            std::string_view drawing = rest.substr(0, next);
            if (!drawing.empty()) {
                EXPECT_TRUE(drawing.ends_with('\r')) << written_;
                drawing.remove_suffix(1);
            }
            drawn.emplace_back(drawing);
            rest.remove_prefix(next == std::string_view::npos ? rest.size() : next);
        }
        return drawn;
    }

    const std::string& written() const { return written_; }

  private:
    static constexpr Progress::Clock::time_point kStart{std::chrono::hours(1)};
    Progress::Clock::time_point now_ = kStart;
    std::size_t columns_ = 79;
    std::string written_;
};

using Drawings = std::vector<std::string>;

// One file from the start; by ms it has hashed bytes: the one drawing that makes.
struct OneFileCase {
    const char* what;
    std::string name;
    std::optional<std::uint64_t> size;
    std::uint64_t bytes;
    std::chrono::milliseconds ms;
    std::size_t columns;
    std::string drawn;
};

const std::string kLongName = "a rather long name for a sparse file, to be shortened.bin";

const OneFileCase kOneFileCases[] = {
    {"size known", "big.iso", 4 * kMiB, kMiB, 1000ms, 79,
     "big.iso: 1.0 MiB of 4.0 MiB (25%), 1.0 MiB/s, 3 s left"},
    {"no size: a pipe", "-", std::nullopt, 3 * kMiB, 2000ms, 79, "-: 3.0 MiB, 1.5 MiB/s"},
    {"empty so far", "slow", 4 * kMiB, 0, 1000ms, 79, "slow: 0 B of 4.0 MiB (0%), 0 B/s"},
    {"minutes left", "f", 200 * kMiB, kMiB, 1000ms, 79,
     "f: 1.0 MiB of 200.0 MiB (0%), 1.0 MiB/s, 3 min 19 s left"},
    {"hours left", "f", 8192 * kMiB, kMiB, 1000ms, 79,
     "f: 1.0 MiB of 8.0 GiB (0%), 1.0 MiB/s, 2 h 16 min left"},
    {"a part second left counts as a second", "f", 3 * kMiB, 2 * kMiB, 1500ms, 79,
     "f: 2.0 MiB of 3.0 MiB (66%), 1.3 MiB/s, 1 s left"},
    {"small rates in bytes", "f", 10000, 700, 1000ms, 79,
     "f: 700 B of 9.8 KiB (7%), 700 B/s, 14 s left"},
    // The name shortened from the left to the columns the rest leaves, its end kept, as that
    // is what tells files apart.
    {"long name shortened", kLongName, 4 * kMiB, kMiB, 1000ms, 71,
     "..., to be shortened.bin: 1.0 MiB of 4.0 MiB (25%), 1.0 MiB/s, 3 s left"},
    // The time left gives way, then the rate, before the name gets fewer than 8 columns.
    {"time left gives way", kLongName, 4 * kMiB, kMiB, 1000ms, 45,
     "...d.bin: 1.0 MiB of 4.0 MiB (25%), 1.0 MiB/s"},
    {"rate gives way", kLongName, 4 * kMiB, kMiB, 1000ms, 34, "...d.bin: 1.0 MiB of 4.0 MiB (25%)"},
    {"a short name needs only its own width", "abc", 4 * kMiB, kMiB, 1000ms, 50,
     "abc: 1.0 MiB of 4.0 MiB (25%), 1.0 MiB/s, 3 s left"},
    {"no room for a name at all", kLongName, 4 * kMiB, kMiB, 1000ms, 20, ": 1.0 MiB of 4.0 MiB"},
    {"a name of terminal controls", "a\033[2Jb\n", std::nullopt, kMiB, 1000ms, 79,
     "a?[2Jb?: 1.0 MiB, 1.0 MiB/s"},
};

TEST(ProgressLine, OneFile) {
    for (const OneFileCase& c : kOneFileCases) {
        SCOPED_TRACE(c.what);
        FakeScreen screen;
        screen.set_columns(c.columns);
        Progress progress(screen, false);
        {
            Progress::File file(progress, c.name, c.size);
            screen.at(c.ms);
            file.add(c.bytes);
            EXPECT_EQ(screen.drawings(), Drawings{c.drawn});
            for (const std::string& line : screen.drawings())
                EXPECT_LE(line.size(), c.columns);
        }
    }
}

// Nothing until the first-draw delay has passed, then at most one drawing every 200 ms; the
// display is erased at the end only if it was drawn.
TEST(ProgressLine, WaitsForTheFirstDrawThenRedrawsNowAndThen) {
    struct Case {
        std::chrono::milliseconds first_draw;
        std::vector<std::chrono::milliseconds> adds;
        std::size_t drawn;  // drawings made by the adds, of 1 MiB each
    };
    const Case cases[] = {
        {1000ms, {0ms, 500ms, 999ms}, 0},
        {1000ms, {999ms, 1000ms, 1100ms, 1199ms, 1200ms, 1450ms}, 3},
        {0ms, {0ms, 100ms, 200ms}, 2},
        {5000ms, {4000ms}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first_draw.count());
        FakeScreen screen;
        {
            Progress progress(screen, false, c.first_draw);
            Progress::File file(progress, "f", std::nullopt);
            for (const auto ms : c.adds) {
                screen.at(ms);
                file.add(kMiB);
            }
            EXPECT_EQ(screen.drawings().size(), c.drawn) << screen.written();
        }
        // At the end, one erase more, or nothing at all.
        const auto drawn = screen.drawings();
        EXPECT_EQ(drawn.size(), c.drawn == 0 ? 0 : c.drawn + 1) << screen.written();
        if (c.drawn > 0) {
            EXPECT_EQ(drawn.back(), "");
        }
    }
}

// A file's own rate once it has run 500 ms; before that, the run's, which its first moments
// would otherwise make wild.
TEST(ProgressLine, OwnRateOnceTheFileHasRunHalfASecond) {
    FakeScreen screen;
    Progress progress(screen, false);
    progress.expect_files(2);
    {
        Progress::File first(progress, "first", 10 * kMiB);
        screen.at(1000ms);
        first.add(10 * kMiB);
    }
    Progress::File second(progress, "second", 4 * kMiB);
    screen.at(1200ms);
    second.add(kMiB);
    screen.at(1600ms);
    second.add(kMiB);
    EXPECT_EQ(screen.drawings(),
              (Drawings{"0 of 2 files, first: 10.0 MiB of 10.0 MiB (100%), 10.0 MiB/s",
                        "1 of 2 files, second: 1.0 MiB of 4.0 MiB (25%), 9.2 MiB/s, 1 s left",
                        "1 of 2 files, second: 2.0 MiB of 4.0 MiB (50%), 3.3 MiB/s, 1 s left"}));
}

// Several files in flight: files done of all, no name, the amounts and sizes added up; the time
// left only once every file is open, as until then it would leave the others out.
TEST(ProgressLine, SeveralFilesInFlightShowTheRunAsAWhole) {
    FakeScreen screen;
    Progress progress(screen, false);
    progress.expect_files(3);
    auto one = std::make_optional<Progress::File>(progress, "one", 4 * kMiB);
    auto two = std::make_optional<Progress::File>(progress, "two", 4 * kMiB);
    screen.at(1000ms);
    one->add(kMiB);
    screen.at(1100ms);
    two->add(kMiB);  // too soon for a drawing
    screen.at(2000ms);
    one->add(3 * kMiB);
    one.reset();
    Progress::File three(progress, "three", 2 * kMiB);
    screen.at(3000ms);
    three.add(kMiB);
    EXPECT_EQ(screen.drawings(),
              (Drawings{"0 of 3 files, 1.0 MiB of 8.0 MiB (12%), 1.0 MiB/s",
                        "0 of 3 files, 5.0 MiB of 8.0 MiB (62%), 2.5 MiB/s",
                        "1 of 3 files, 2.0 MiB of 6.0 MiB (33%), 2.0 MiB/s, 2 s left"}));
}

TEST(ProgressLine, SeveralFilesAmongThemAPipeHaveNoSize) {
    FakeScreen screen;
    Progress progress(screen, false);
    progress.expect_files(2);
    Progress::File file(progress, "file", 4 * kMiB);
    Progress::File pipe(progress, "-", std::nullopt);
    screen.at(1000ms);
    pipe.add(kMiB);
    EXPECT_EQ(screen.drawings(), Drawings{"0 of 2 files, 1.0 MiB, 1.0 MiB/s"});
}

// What is written aside lands on a clean line; the display comes back with the next drawing.
TEST(ProgressLine, OutputAsideTakesTheDisplayOffFirst) {
    FakeScreen screen;
    Progress progress(screen, false);
    Progress::File file(progress, "f", std::nullopt);
    progress.aside([&] { screen.write("before\n"); });  // nothing drawn: nothing to erase
    screen.at(1000ms);
    file.add(kMiB);
    progress.aside([&] { screen.write("line\n"); });
    progress.aside([&] { screen.write("next\n"); });
    screen.at(1200ms);
    file.add(kMiB);
    EXPECT_EQ(screen.written(),
              "before\n\r\033[Jf: 1.0 MiB, 1.0 MiB/s\r\r\033[Jline\nnext\n"
              "\r\033[Jf: 2.0 MiB, 1.7 MiB/s\r");
}

// A terminal as far as the display uses one: text that wraps at the last column, carriage
// return, line feed (as a terminal's output processing gives it, with a carriage return),
// and erasing to the end of the line or of the screen. Narrowed, it rewraps its lines, as VTE,
// kitty and tmux do, or cuts them, as xterm does.
class ModelTerminal final : public Progress::Screen {
  public:
    ModelTerminal(std::size_t width, bool rewraps) : width_(width), rewraps_(rewraps) {}

    Progress::Clock::time_point now() override { return now_; }
    // As the program's: one column left free.
    std::size_t columns() override { return width_ - 1; }
    void write(std::string_view text) override {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text.substr(i).starts_with("\033[J")) {
                erase_line();
                rows_.resize(row_ + 1);
                i += 2;
            } else if (text.substr(i).starts_with("\033[K")) {
                erase_line();
                i += 2;
            } else if (text[i] == '\r') {
                column_ = 0;
            } else if (text[i] == '\n') {
                ++row_;
                column_ = 0;
                rows_.resize(std::max(rows_.size(), row_ + 1));
            } else {
                put(text[i]);
            }
        }
    }

    void at(std::chrono::milliseconds ms) { now_ = Progress::Clock::time_point{} + ms; }

    void narrow(std::size_t width) {
        if (!rewraps_) {
            for (Row& row : rows_)
                if (row.text.size() > width) row.text.resize(width);
            column_ = std::min(column_, width);
        } else {
            // The lines as they were written, the cursor as an offset in one of them.
            std::vector<std::string> lines;
            std::size_t cursor_line = 0, cursor_offset = 0;
            for (std::size_t r = 0; r < rows_.size(); ++r) {
                if (r == 0 || !rows_[r - 1].wrapped) lines.emplace_back();
                if (r == row_) {
                    cursor_line = lines.size() - 1;
                    cursor_offset = lines.back().size() + column_;
                }
                lines.back() += rows_[r].text;
            }
            rows_.clear();
            for (std::size_t l = 0; l < lines.size(); ++l) {
                const std::size_t first = rows_.size();
                for (std::size_t at = 0; at == 0 || at < lines[l].size(); at += width)
                    rows_.push_back({lines[l].substr(std::min(at, lines[l].size()), width),
                                     at + width < lines[l].size()});
                if (l == cursor_line) {
                    row_ = std::min(first + cursor_offset / width, rows_.size() - 1);
                    column_ = cursor_offset - (row_ - first) * width;
                }
            }
        }
        width_ = width;
    }

    // What the screen shows, row by row, without the blank rows at its end.
    std::vector<std::string> shown() const {
        std::vector<std::string> rows;
        for (const Row& row : rows_)
            rows.push_back(row.text);
        while (!rows.empty() && rows.back().empty())
            rows.pop_back();
        return rows;
    }

  private:
    struct Row {
        std::string text;
        bool wrapped = false;  // goes on in the next row
    };

    void put(char ch) {
        if (column_ == width_) {
            rows_[row_].wrapped = true;
            ++row_;
            column_ = 0;
            rows_.resize(std::max(rows_.size(), row_ + 1));
        }
        std::string& text = rows_[row_].text;
        if (text.size() <= column_) text.resize(column_ + 1, ' ');
        text[column_++] = ch;
    }

    void erase_line() {
        Row& row = rows_[row_];
        if (row.text.size() > column_) row.text.resize(column_);
        row.wrapped = false;
    }

    std::size_t width_;
    bool rewraps_;
    std::vector<Row> rows_{1};
    std::size_t row_ = 0, column_ = 0;
    Progress::Clock::time_point now_{};
};

// The terminal narrows under a display drawn to its width: the next drawing leaves nothing of
// the old one on screen, whether the terminal rewrapped it onto several rows or cut it, and the
// lines written aside before and after stay as they were.
TEST(ProgressLine, NarrowedTerminalKeepsNoFragments) {
    for (const bool rewraps : {true, false}) {
        SCOPED_TRACE(rewraps ? "rewraps" : "cuts");
        ModelTerminal terminal(100, rewraps);
        {
            Progress progress(terminal, false);
            Progress::File file(progress, kLongName, 4 * kMiB);
            progress.aside([&] { terminal.write("first\n"); });
            terminal.at(1000ms);
            file.add(kMiB);
            ASSERT_EQ(terminal.shown().size(), 2u);
            EXPECT_GT(terminal.shown().back().size(), 80u);
            terminal.narrow(40);
            terminal.at(1200ms);
            file.add(kMiB);
            EXPECT_EQ(terminal.shown(), (std::vector<std::string>{
                                            "first", "...rtened.bin: 2.0 MiB of 4.0 MiB (50%)"}));
            progress.aside([&] { terminal.write("second\n"); });
            EXPECT_EQ(terminal.shown(), (std::vector<std::string>{"first", "second"}));
            terminal.narrow(20);
            terminal.at(1400ms);
            file.add(kMiB);
            EXPECT_EQ(terminal.shown(),
                      (std::vector<std::string>{"first", "second", ": 3.0 MiB of 4.0 Mi"}));
        }
        EXPECT_EQ(terminal.shown(), (std::vector<std::string>{"first", "second"}));
    }
}

}  // namespace
}  // namespace tarvelixsum
