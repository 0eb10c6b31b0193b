// SPDX-License-Identifier: MIT
// One input read to its end and hashed on a single chain of the core (standard input, pipes,
// a file hashed on its own), and the size of a regular file.
#include "single_chain.h"

#include <cerrno>

#include "system.h"
#include "tarvelix.h"
#include "write_all.h"

namespace tarvelixsum {

namespace {

// Fed in pieces of one read each, so a message of any length passes through Update safely.
int digest_stream(int fd, std::span<std::uint8_t> buffer, Progress::File& progress,
                  tarvelix::HashState& state) {
    for (;;) {
        const long long got = tarvelix::common::read_some(fd, buffer.data(), buffer.size());
        if (got < 0) return errno;
        if (got == 0) return 0;
        tarvelix::Update(&state, buffer.data(), static_cast<std::uint32_t>(got) * 8);
        progress.add(static_cast<std::uint64_t>(got));
    }
}

}  // namespace

std::optional<std::uint64_t> regular_size(int fd) {
    return tarvelix::system::regular_file_size(fd);
}

int digest_fd(int fd, const std::string& name, int bits, std::optional<std::uint64_t> size,
              std::span<std::uint8_t> buffer, Progress& progress, tarvelix::Digest& digest) {
    tarvelix::HashState state;
    tarvelix::Init(&state, bits);
    if (buffer.size() > kReadBytes) buffer = buffer.first(kReadBytes);
    int error = 0;
    {
        Progress::File shown(progress, name, size);
        error = digest_stream(fd, buffer, shown, state);
    }
    if (error != 0) return error;
    std::uint8_t bytes[TARVELIX_MAX_DIGEST_BYTES];
    tarvelix::Final(&state, bytes);
    digest = tarvelix::Digest(std::span(bytes).first(static_cast<std::size_t>(bits / 8)));
    return 0;
}

}  // namespace tarvelixsum
