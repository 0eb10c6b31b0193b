// SPDX-License-Identifier: MIT
// tarvelixsum: prints or checks Tarvelix-1 checksums, as sha256sum does for SHA-256.
#include <algorithm>
#include <clocale>
#include <cstring>
#include <exception>
#include <new>

#include "modes.h"
#include "standard_streams.h"
#include "system.h"
#include "test_hooks.h"

int main(int argc, char** argv) {
    using namespace tarvelixsum;
    // Workers take files from queues that free their blocks as they empty; under a limit on the
    // address space, an arena of a worker's own would take what the window needs.
    tarvelix::system::one_heap_for_all_threads();
    StandardStreams streams;
    // Lines end in LF and names are read as they are, on every system.
    tarvelix::system::binary_standard_streams();
    // The locale decides which bytes of a name count as printable in messages.
    std::setlocale(LC_ALL, "");
    const bool utf8 = tarvelix::system::locale_is_utf8();
    const std::string program = argc > 0 ? argv[0] : "tarvelixsum";

    Options options;
    Progress quiet_progress(false, utf8);
    Output usage_out(program, utf8, quiet_progress);
    if (const auto status = parse_options(argc, argv, usage_out, options)) return *status;

    Progress progress(options.progress, utf8, test_hooks::first_draw(Progress::kFirstDraw));
    Output out(program, utf8, progress);
    int status = 1;
    bool read_stdin = options.check && std::ranges::find(options.files, "-") != options.files.end();
    // Whatever goes wrong ends in a message and status 1, after the lines already made.
    try {
        OrderedHasher hasher(options.jobs, progress);
        if (!options.check) progress.expect_files(options.files.size());
        status = options.check ? check_checksums(options, hasher, out)
                               : print_checksums(options, hasher, out);
        read_stdin = read_stdin || hasher.read_standard_input();
    } catch (const std::bad_alloc&) {
        out.error("memory exhausted");
        return out.finish(1);
    } catch (const std::exception& e) {
        out.error(e.what());
        return out.finish(1);
    }
    if (read_stdin) {
        if (const int error = streams.close_input()) {
            out.error(std::string("standard input: ") + std::strerror(error));
            status = 1;
        }
    }
    return out.finish(status);
}
