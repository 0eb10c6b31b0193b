// SPDX-License-Identifier: MIT
// Hashing mode: one checksum line per file, in operand order.
#include <cstring>

#include "modes.h"
#include "name_escape.h"
#include "sum_line.h"
#include "system.h"

namespace tarvelixsum {

using tarvelix::common::quote_name;

int print_checksums(const Options& options, OrderedHasher& hasher, Output& out) {
    namespace sys = tarvelix::system;
    const SumStyle style{options.bits, options.tag, options.binary == 1, options.no_names,
                         options.delimiter};
    // Where text and binary differ, files are read as binary unless told otherwise, as the
    // coreutils of such systems read them, but for a terminal's input, which is text.
    const bool binary_by_default = options.binary < 0 && sys::text_differs_from_binary();
    bool ok = true;
    for (const std::string& name : options.files) {
        SumStyle own = style;
        if (binary_by_default) own.binary = name != "-" || !sys::is_terminal(0);
        hasher.hash(
            name, options.bits, [&, own](const std::string& file, const HashResult& result) {
                if (result.error != 0) {
                    out.error(quote_name(file, out.utf8()) + ": " + std::strerror(result.error));
                    ok = false;
                } else {
                    out.line(sum_line(result.digest.bytes(), file, own));
                }
            });
    }
    hasher.finish();
    return ok ? 0 : 1;
}

}  // namespace tarvelixsum
