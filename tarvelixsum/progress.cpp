// SPDX-License-Identifier: MIT
// The one-line progress display on a terminal's standard error.
#include "progress.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <utility>

#include "display_name.h"
#include "system.h"
#include "write_all.h"

namespace tarvelixsum {

using tarvelix::common::write_all;

namespace {

constexpr auto kRedraw = std::chrono::milliseconds(200);

// The display is drawn with the cursor sent back to its start, and erased from there to the end
// of the screen. A terminal that narrows under it rewraps the line onto several rows (VTE,
// kitty, tmux) or cuts it (xterm); either way the cursor stays at the start of its first row,
// so the erase takes every row of it, where one that erased the cursor's row alone would leave
// the rows above on screen.
constexpr std::string_view kErase = "\r\033[J";
// A file's own rate is noise until it has run this long; the run's rate stands in for it.
constexpr auto kOwnRate = std::chrono::milliseconds(500);
// A name gets at least this many columns before the rate and the time left give way.
constexpr std::size_t kNameColumns = 8;

using Seconds = std::chrono::duration<double>;

std::string human_size(double bytes) {
    static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    std::size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < std::size(kUnits)) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
    return text;
}

std::string human_time(double seconds) {
    const auto s = static_cast<unsigned long long>(seconds + 0.999);
    char text[48];
    if (s < 60) {
        std::snprintf(text, sizeof text, "%llu s", s);
    } else if (s < 3600) {
        std::snprintf(text, sizeof text, "%llu min %llu s", s / 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%llu h %llu min", s / 3600, s / 60 % 60);
    }
    return text;
}

// Whether the display is on the terminal, for the handler below.
volatile std::sig_atomic_t g_on_screen = 0;

// A signal that ends the program takes the display off the screen first, so that what comes
// next (the shell's prompt, or its word that the program was terminated) starts on a clean
// line rather than over the display, where the cursor waits.
void erase() {
    if (g_on_screen != 0 && tarvelix::system::write_bytes(2, kErase.data(), kErase.size()) < 0) {
        // Nothing more can be done about a terminal that refuses the erase.
    }
}

void erase_on_termination() {
    static const bool installed = [] {
        tarvelix::system::before_ending_by_signal(erase);
        return true;
    }();
    static_cast<void>(installed);
}

// Standard error, with the steady clock.
class Terminal final : public Progress::Screen {
  public:
    Progress::Clock::time_point now() override { return Progress::Clock::now(); }

    // The screen's width; one column stays free, as a line that fills the last one wraps on
    // some terminals and the carriage return would then go back to the wrong line.
    std::size_t columns() override {
        const std::size_t columns = tarvelix::system::terminal_columns(2).value_or(80);
        return std::max<std::size_t>(columns, 2) - 1;
    }

    // The display counts as on screen from the start of a drawing to the end of an erase (an
    // erase alone, which is shorter), so that one cut short by a signal is erased too.
    void write(std::string_view text) override {
        const bool drawing = text.size() > kErase.size();
        if (drawing) g_on_screen = 1;
        write_all(2, text);
        if (!drawing) g_on_screen = 0;
    }
};

Progress::Screen& terminal() {
    static Terminal screen;
    return screen;
}

// The line that fits columns: the head (files done, and the name of the one file in flight
// if one is given) and as many of stats as there is room for, the first always.
std::string fit(const std::string& files, const std::string* one, std::vector<std::string> stats,
                bool utf8, std::size_t columns) {
    for (;;) {
        std::string tail;
        for (const std::string& s : stats)
            tail += (tail.empty() ? "" : ", ") + s;
        std::string head = files;
        if (one != nullptr) {
            if (!head.empty()) head += ", ";
            const std::size_t used = head.size() + 2 + tail.size();
            const std::size_t full = display_width(*one, utf8);
            const std::size_t room = used < columns ? columns - used : 0;
            if (room >= std::min(full, kNameColumns) || stats.size() == 1) {
                const std::string line = head + display_name(*one, utf8, room) + ": " + tail;
                // Without room for a name what is left is ASCII, cut anywhere.
                return room > 0 ? line : line.substr(0, columns);
            }
        } else {
            const std::string line = head.empty() ? tail : head + ", " + tail;
            if (line.size() <= columns || stats.size() == 1) return line.substr(0, columns);
        }
        stats.pop_back();
    }
}

}  // namespace

Progress::Progress(bool enabled, bool utf8, Clock::duration first_draw)
    : screen_(terminal()),
      // A console that cannot take the escapes the display moves and erases with (an older
      // Windows) gets none.
      enabled_(enabled && tarvelix::system::is_terminal(2) &&
               tarvelix::system::terminal_takes_escapes(2)),
      utf8_(utf8),
      start_(screen_.now()),
      next_draw_(start_ + first_draw) {
    if (enabled_) erase_on_termination();
}

Progress::Progress(Screen& screen, bool utf8, Clock::duration first_draw)
    : screen_(screen),
      enabled_(true),
      utf8_(utf8),
      start_(screen_.now()),
      next_draw_(start_ + first_draw) {}

Progress::~Progress() {
    if (!enabled_) return;
    const std::lock_guard lock(mutex_);
    erase_locked();
}

void Progress::expect_files(std::uint64_t count) {
    if (!enabled_) return;
    const std::lock_guard lock(mutex_);
    files_total_ = count;
}

Progress::File::File(Progress& progress, const std::string& name, std::optional<std::uint64_t> size)
    : progress_(progress) {
    if (progress_.enabled_) id_ = progress_.begin(name, size);
}

Progress::File::~File() {
    if (progress_.enabled_) progress_.end(id_);
}

std::uint64_t Progress::begin(const std::string& name, std::optional<std::uint64_t> size) {
    const std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    try {
        in_flight_.push_back({id, name, size, 0, screen_.now()});
    } catch (...) {
        return 0;  // the display is a nicety: it leaves out a file it has no room for
    }
    return id;
}

void Progress::end(std::uint64_t id) {
    const std::lock_guard lock(mutex_);
    ++files_done_;
    std::erase_if(in_flight_, [&](const InFlight& f) { return f.id == id; });
}

void Progress::add(std::uint64_t id, std::uint64_t bytes) {
    const std::lock_guard lock(mutex_);
    bytes_ += bytes;
    for (InFlight& f : in_flight_)
        if (f.id == id) f.done += bytes;
    const auto now = screen_.now();
    if (now < next_draw_) return;
    next_draw_ = now + kRedraw;
    try {
        std::string drawing(kErase);
        drawing += render(now, screen_.columns());
        drawing += '\r';
        screen_.write(drawing);
        shown_ = true;
    } catch (...) {
        // Out of memory for a line of text: the hashing goes on without the display.
    }
}

std::string Progress::render(Clock::time_point now, std::size_t columns) const {
    const std::string* one = in_flight_.size() == 1 ? &in_flight_.front().name : nullptr;
    return fit(files_part(), one, stats(now), utf8_, columns);
}

// Files done of all files, when there is more than one.
std::string Progress::files_part() const {
    const std::uint64_t seen = files_done_ + in_flight_.size();
    if (files_total_ ? *files_total_ <= 1 : seen <= 1) return {};
    std::string files = std::to_string(files_done_);
    if (files_total_) files += " of " + std::to_string(*files_total_);
    return files += " files";
}

// Bytes a second: the one file's own once it has run long enough, else the run's.
double Progress::rate(Clock::time_point now) const {
    if (in_flight_.size() == 1 && now - in_flight_.front().start >= kOwnRate) {
        const InFlight& one = in_flight_.front();
        return static_cast<double>(one.done) / Seconds(now - one.start).count();
    }
    return static_cast<double>(bytes_) / std::max(Seconds(now - start_).count(), 1e-3);
}

// The amount, the rate and the time left, of the one file in flight or of all of them,
// in the order they give way when the line is too long.
std::vector<std::string> Progress::stats(Clock::time_point now) const {
    std::uint64_t done = 0;
    std::optional<std::uint64_t> size = 0;
    for (const InFlight& f : in_flight_) {
        done += f.done;
        size = size && f.size ? std::optional(*size + *f.size) : std::nullopt;
    }
    std::vector<std::string> stats;
    if (in_flight_.empty()) {
        stats.push_back(human_size(static_cast<double>(bytes_)) + " hashed");
    } else {
        std::string amount = human_size(static_cast<double>(done));
        if (size && *size > 0) {
            amount += " of " + human_size(static_cast<double>(*size));
            amount +=
                " (" + std::to_string(std::min<std::uint64_t>(done, *size) * 100 / *size) + "%)";
        }
        stats.push_back(amount);
    }
    const double bytes_per_second = rate(now);
    stats.push_back(human_size(bytes_per_second) + "/s");
    // With files still to open, the time the ones in flight need is not the time left.
    const bool all_in_flight = files_total_ && files_done_ + in_flight_.size() == *files_total_;
    if (size && *size > done && bytes_per_second > 0 && (in_flight_.size() == 1 || all_in_flight))
        stats.push_back(human_time(static_cast<double>(*size - done) / bytes_per_second) + " left");
    return stats;
}

void Progress::erase_locked() {
    if (!shown_) return;
    screen_.write(kErase);
    shown_ = false;
}

}  // namespace tarvelixsum
