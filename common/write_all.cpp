// SPDX-License-Identifier: MIT
#include "write_all.h"

#include <cerrno>

#include "system.h"

namespace tarvelix::common {

int write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const long long put = system::write_bytes(fd, text.data(), text.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(put));
    }
    return 0;
}

long long read_some(int fd, void* buffer, std::size_t size) {
    long long got = 0;
    do {
        got = system::read_bytes(fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

}  // namespace tarvelix::common
