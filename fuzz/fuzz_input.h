// SPDX-License-Identifier: MIT
// The fuzzers' input, read as fields from its front: a byte past the end is 0, so that every
// input, however short, is a complete script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvelix::fuzzing {

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::uint8_t byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    // Up to bytes of the input, fewer where it ends.
    std::vector<std::uint8_t> take(std::size_t bytes) {
        bytes = bytes < size ? bytes : size;
        std::vector<std::uint8_t> taken(data, data + bytes);
        data += bytes;
        size -= bytes;
        return taken;
    }
};

}  // namespace tarvelix::fuzzing
