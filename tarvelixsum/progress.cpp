// The one-line progress display on a terminal's standard error.
#include "progress.h"

#include <unistd.h>

#include <cstdio>

#include "write_all.h"

namespace tarvelixsum {

namespace {

// Small inputs are done before anyone would read a display, so it waits this long to appear.
constexpr auto kFirstDraw = std::chrono::seconds(1);
constexpr auto kRedraw = std::chrono::milliseconds(200);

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

}  // namespace

Progress::Progress(bool enabled, std::string program)
    : enabled_(enabled && isatty(2) == 1),
      program_(std::move(program)),
      start_(Clock::now()),
      next_draw_(start_ + kFirstDraw) {}

Progress::~Progress() {
    if (!enabled_) return;
    const std::lock_guard lock(mutex_);
    erase_locked();
}

void Progress::add(std::uint64_t bytes) {
    if (!enabled_) return;
    const std::lock_guard lock(mutex_);
    bytes_ += bytes;
    const auto now = Clock::now();
    if (now < next_draw_) return;
    next_draw_ = now + kRedraw;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const auto done = static_cast<double>(bytes_);
    write_all(2, "\r\033[K" + program_ + ": " + human_size(done) + " hashed, " +
                     human_size(done / seconds) + "/s");
    shown_ = true;
}

void Progress::erase_locked() {
    if (!shown_) return;
    write_all(2, "\r\033[K");
    shown_ = false;
}

}  // namespace tarvelixsum
