// SPDX-License-Identifier: MIT
// Reading and writing through descriptors, past interrupted calls and short writes.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarvelix::common {

// Returns 0, or the errno of the write that failed.
int write_all(int fd, std::string_view text);

// read(2) retried while a signal interrupts it: the bytes read (0 at the end of the input), or
// -1 with errno set, never to EINTR.
long long read_some(int fd, void* buffer, std::size_t size);

}  // namespace tarvelix::common
