// SPDX-License-Identifier: MIT
// The forge's second-preimage step for the page: a file streamed through a window, only its
// tail kept, then one bit near the end flipped and the chain rejoined, giving a different file
// of the same length with the same digest at every length.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "forge.h"

#define EXPORT(name) extern "C" __attribute__((export_name(name)))

namespace {

constexpr std::size_t kWindowBytes = 1 << 20;

std::uint8_t window[kWindowBytes];
std::optional<tarvelix::forge::TailScanner> scanner;
tarvelix::forge::MessageTail forged;
std::vector<double> changed_words;

}  // namespace

EXPORT("window") std::uint8_t* window_start() {
    return window;
}
EXPORT("window_bytes") std::size_t window_bytes() {
    return kWindowBytes;
}

EXPORT("begin") void begin() {
    scanner.emplace();
}

EXPORT("feed") void feed(std::size_t bytes) {
    scanner->feed({window, bytes});
}

// 1 when a second file was made, 0 when the message has none (4 bytes or fewer).
EXPORT("finish") int finish() {
    forged = scanner->finish();
    scanner.reset();
    const auto rejoined = tarvelix::forge::second_preimage(forged, 256);
    changed_words.clear();
    if (!rejoined) return 0;
    for (const std::uint64_t word : rejoined->changed_words)
        changed_words.push_back(static_cast<double>(word));
    return 1;
}

// Where the forged tail starts in the file, in bytes; every byte before it is the original's.
// A double holds any file offset up to 2^53 exactly.
EXPORT("tail_offset") double tail_offset() {
    return static_cast<double>(4 * forged.first_word);
}
EXPORT("tail") const std::uint8_t* tail() {
    return forged.bytes.data();
}
EXPORT("tail_bytes") std::size_t tail_bytes() {
    return forged.bytes.size();
}
EXPORT("changed") const double* changed() {
    return changed_words.data();
}
EXPORT("changed_count") std::size_t changed_count() {
    return changed_words.size();
}

// The C++ library would throw only when memory runs out; there is no unwinding in this build,
// so that ends the call with a trap, which JavaScript sees as an error.
extern "C" void* __cxa_allocate_exception(std::size_t) {
    __builtin_trap();
}
extern "C" void __cxa_throw(void*, void*, void (*)(void*)) {
    __builtin_trap();
}
