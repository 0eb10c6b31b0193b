// SPDX-License-Identifier: MIT
// Points where the tests' copy of the program stops until a test has acted, so that a test
// changes a file or fills a table at a moment it has seen rather than guessed, and the delay
// before the progress display appears, which a test shortens. Only that copy
// (built with TARVELIXSUM_TEST_HOOKS, never installed) has them; in the program they are empty
// and read no environment.
#pragma once

#include <chrono>
#include <string>

namespace tarvelixsum::test_hooks {

#ifdef TARVELIXSUM_TEST_HOOKS
// A hold at the path that the variable names, where the program says "WHAT NAME\n" and waits
// for the test (tarvelix::system::hold_for_test: a FIFO on POSIX, files on Windows).
// TARVELIX_TEST_HOLD_MAPPED holds each file once its first window is mapped, before any of it
// is hashed ("holding"); TARVELIX_TEST_HOLD_HASHED after each window is hashed, before the file
// is looked at again, and, for a file read rather than mapped (every file on Windows), after
// each piece read is hashed, before the next read ("hashed").
void hold_mapped(const std::string& name);
void hold_hashed(const std::string& name);
// With TARVELIX_TEST_OPEN_AFTER_REFUSAL set, the first file to open stays in its open, the
// descriptor taken, until another thread's open has been refused for a full table.
void opened();
void refused();
// With TARVELIX_TEST_FIRST_DRAW_AFTER=MS, the progress display first appears after MS
// milliseconds (0: at its first chance) rather than after usual, so that a test sees it
// without feeding input for over a second.
std::chrono::steady_clock::duration first_draw(std::chrono::steady_clock::duration usual);
#else
inline void hold_mapped(const std::string&) {}
inline void hold_hashed(const std::string&) {}
inline void opened() {}
inline void refused() {}
inline std::chrono::steady_clock::duration first_draw(std::chrono::steady_clock::duration usual) {
    return usual;
}
#endif

}  // namespace tarvelixsum::test_hooks
