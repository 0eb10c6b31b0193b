// SPDX-License-Identifier: MIT
// Writing a whole text to a descriptor, through short writes and interrupted calls.
#pragma once

#include <string_view>

namespace tarvelix::common {

// Returns 0, or the errno of the write that failed.
int write_all(int fd, std::string_view text);

}  // namespace tarvelix::common
