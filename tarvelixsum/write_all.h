// Writing a whole text to a descriptor, through short writes and interrupted calls.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace tarvelixsum {

// Returns 0, or the errno of the write that failed.
inline int write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t put = write(fd, text.data(), text.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(put));
    }
    return 0;
}

}  // namespace tarvelixsum
