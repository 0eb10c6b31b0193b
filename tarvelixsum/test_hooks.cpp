// SPDX-License-Identifier: MIT
// The holds of the tests' copy of the program; see test_hooks.h.
#include "test_hooks.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "system.h"

namespace tarvelixsum::test_hooks {

namespace {

void hold(const char* variable, const char* what, const std::string& name) {
    const char* const path = std::getenv(variable);
    if (path == nullptr) return;
    tarvelix::system::hold_for_test(path, std::string(what) + " " + name + "\n");
}

std::mutex g_mutex;
std::condition_variable g_refused;
bool g_first_taken = false;
bool g_was_refused = false;

}  // namespace

void hold_mapped(const std::string& name) {
    hold("TARVELIX_TEST_HOLD_MAPPED", "holding", name);
}

void hold_hashed(const std::string& name) {
    hold("TARVELIX_TEST_HOLD_HASHED", "hashed", name);
}

void opened() {
    static const bool wanted = std::getenv("TARVELIX_TEST_OPEN_AFTER_REFUSAL") != nullptr;
    if (!wanted) return;
    std::unique_lock lock(g_mutex);
    if (g_first_taken) return;
    g_first_taken = true;
    g_refused.wait(lock, [] { return g_was_refused; });
}

void refused() {
    const std::lock_guard lock(g_mutex);
    g_was_refused = true;
    g_refused.notify_all();
}

std::chrono::steady_clock::duration first_draw(std::chrono::steady_clock::duration usual) {
    const char* const ms = std::getenv("TARVELIX_TEST_FIRST_DRAW_AFTER");
    if (ms == nullptr) return usual;
    return std::chrono::milliseconds(std::strtoul(ms, nullptr, 10));
}

}  // namespace tarvelixsum::test_hooks
