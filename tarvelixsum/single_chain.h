// SPDX-License-Identifier: MIT
// One input read to its end and hashed on a single chain of the core (standard input, pipes,
// a file hashed on its own), and the size of a regular file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "progress.h"
#include "tarvelix.h"

namespace tarvelixsum {

// Large reads keep system calls rare; one read is one Update, and 1 MiB of bits stays far
// below the 32-bit count that Update takes per call.
constexpr std::size_t kReadBytes = std::size_t{1} << 20;
static_assert(kReadBytes * 8 <= UINT32_MAX);

// The size of a regular file, which the display counts towards and the lanes use to tell the
// end of the file from a short read; nothing for anything else (a pipe, a terminal, /proc).
std::optional<std::uint64_t> regular_size(int fd);

// Reads fd, already open, to its end on one chain through buffer and sets digest. Returns 0, or
// the errno of the failed read.
int digest_fd(int fd, const std::string& name, int bits, std::optional<std::uint64_t> size,
              std::span<std::uint8_t> buffer, Progress& progress, tarvelix::Digest& digest);

}  // namespace tarvelixsum
