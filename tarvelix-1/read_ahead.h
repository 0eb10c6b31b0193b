// SPDX-License-Identifier: MIT
// Reading a whole file into a hash record, through a ring of buffers that a thread of its own
// fills while the caller hashes.
#pragma once

#include <cstdio>

#include "tarvelix.h"

namespace tarvelix1 {

// What a reading loop ends with: the whole file hashed, the stream's read error, or the code of
// the Update that failed.
struct Outcome {
    bool read_error = false;
    int rc = tarvelix::HASH_SUCCESS;
};

// Reads the whole file into the record: in the ring where it can be had, else in chunks of the
// stream's own buffering.
Outcome hash_file(std::FILE* file, tarvelix::HashState* state);

}  // namespace tarvelix1
