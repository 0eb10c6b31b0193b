// SPDX-License-Identifier: MIT
// Hashing mode: one checksum line per file, in operand order.
#include <cstring>

#include "modes.h"
#include "name_escape.h"
#include "sum_line.h"

namespace tarvelixsum {

using tarvelix::common::quote_name;

int print_checksums(const Options& options, OrderedHasher& hasher, Output& out) {
    const SumStyle style{options.bits, options.tag, options.binary == 1, options.no_names,
                         options.delimiter};
    bool ok = true;
    for (const std::string& name : options.files) {
        hasher.hash(name, options.bits, [&](const std::string& file, const HashResult& result) {
            if (result.error != 0) {
                out.error(quote_name(file, out.utf8()) + ": " + std::strerror(result.error));
                ok = false;
            } else {
                out.line(sum_line(result.digest.bytes(), file, style));
            }
        });
    }
    hasher.finish();
    return ok ? 0 : 1;
}

}  // namespace tarvelixsum
