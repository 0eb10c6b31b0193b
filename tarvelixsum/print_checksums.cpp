// SPDX-License-Identifier: MIT
// Hashing mode: one checksum line per file, in operand order.
#include <cstring>
#include <utility>

#include "modes.h"
#include "name_escape.h"
#include "sum_line.h"
#include "system.h"

namespace tarvelixsum {

using tarvelix::common::quote_name;

namespace {

// What the results are delivered to: one object for the run, so that a request's action is a
// pointer and a style, small enough for the request to hold inline.
struct Printer {
    Output& out;
    std::string line{};  // the line being made, its memory kept for the next
    bool ok = true;

    void take_result(const std::string& name, const HashResult& result, const SumStyle& style) {
        if (result.error != 0) {
            out.error(quote_name(name, out.utf8()) + ": " + std::strerror(result.error));
            ok = false;
        } else {
            line.clear();
            append_sum_line(line, result.digest.bytes(), name, style);
            out.line(line);
        }
    }
};

}  // namespace

int print_checksums(Options& options, OrderedHasher& hasher, Output& out) {
    namespace sys = tarvelix::system;
    const SumStyle style{options.bits, options.tag, options.binary == 1, options.no_names,
                         options.delimiter};
    // Where text and binary differ, files are read as binary unless told otherwise, as the
    // coreutils of such systems read them, but for a terminal's input, which is text.
    const bool binary_by_default = options.binary < 0 && sys::text_differs_from_binary();
    Printer printer{out};
    for (std::string& name : options.files) {
        SumStyle own = style;
        if (binary_by_default) own.binary = name != "-" || !sys::is_terminal(0);
        hasher.hash(std::move(name), options.bits,
                    [to = &printer, own](const std::string& file, const HashResult& result) {
                        to->take_result(file, result, own);
                    });
    }
    hasher.finish();
    return printer.ok ? 0 : 1;
}

}  // namespace tarvelixsum
