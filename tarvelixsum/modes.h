// SPDX-License-Identifier: MIT
// The two things tarvelixsum does: print checksums, and check them.
#pragma once

#include "options.h"
#include "ordered_hasher.h"
#include "output.h"

namespace tarvelixsum {

// Each returns the exit status before output errors: 0 when everything succeeded.
// print_checksums moves the names out of options.files as it queues them.
int print_checksums(Options& options, OrderedHasher& hasher, Output& out);
int check_checksums(const Options& options, OrderedHasher& hasher, Output& out);

}  // namespace tarvelixsum
