// SPDX-License-Identifier: MIT
// Descriptors 0, 1 and 2 as the run found them, and the closing of standard input at exit.
#include "standard_streams.h"

#include <cerrno>

#include "system.h"

namespace tarvelixsum {

StandardStreams::StandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (tarvelix::system::is_open(fd)) continue;
        if (fd == 0) input_closed_ = true;
        // open takes the lowest free number, which is fd: the ones below it are open by now.
        // Read-only for output and write-only for input, so that every use fails with EBADF.
        const int stand_in = tarvelix::system::open_null_device(fd == 0);
        if (stand_in >= 0 && stand_in != fd) tarvelix::system::close_file(stand_in);
    }
}

int StandardStreams::close_input() {
    if (input_closed_) return EBADF;
    return tarvelix::system::close_file(0) == 0 ? 0 : errno;
}

}  // namespace tarvelixsum
