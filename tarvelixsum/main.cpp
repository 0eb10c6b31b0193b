// tarvelixsum: prints or checks Tarvelix-1 checksums, as sha256sum does for SHA-256.
#include <langinfo.h>

#include <clocale>
#include <cstring>

#include "modes.h"

int main(int argc, char** argv) {
    using namespace tarvelixsum;
    // The locale decides which bytes of a name count as printable in messages.
    std::setlocale(LC_ALL, "");
    const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    const std::string program = argc > 0 ? argv[0] : "tarvelixsum";

    Options options;
    Progress quiet_progress(false, program);
    Output usage_out(program, utf8, quiet_progress);
    if (const auto status = parse_options(argc, argv, usage_out, options)) return *status;

    Progress progress(options.progress, program);
    Output out(program, utf8, progress);
    OrderedHasher hasher(options.jobs, progress);
    const int status = options.check ? check_checksums(options, hasher, out)
                                     : print_checksums(options, hasher, out);
    return out.finish(status);
}
