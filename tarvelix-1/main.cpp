// SPDX-License-Identifier: MIT
// Tarvelix-1: prints the digest of one file in upper-case hexadecimal.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "read_ahead.h"
#include "tarvelix.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads the length as atoi does (leading blanks, a sign, digits up to the first non-digit, 0 for
// no digits), except that text beyond int's range saturates instead of wrapping around, so it
// can never turn into a valid digest length.
int parse_bitlength(const char* text) {
    const long value = std::strtol(text, nullptr, 10);
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

// Everything the program says goes to standard output; if that cannot be delivered, the run
// has failed whatever it computed.
int finish(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "Tarvelix-1: write error: %s\n", std::strerror(errno));
        return status != 0 ? status : -1;
    }
    return status;
}

int hash_failed(int code) {
    std::printf("Hash Failed - Return value - %d\n", code);
    return finish(code);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::printf("Tarvelix-1 implementation for SHA-3 hash competition\n");
        std::printf("Produces hash of a file.\nUsage Tarvelix-1.exe <bitlength> <filename>\n");
        return finish(-1);
    }
    const char* filename = argv[2];

    const File file(std::fopen(filename, "rb"));
    if (!file) {
        std::printf("Unable to open file %s \n", filename);
        return finish(-1);
    }

    // A failed allocation passes a null record, which Init answers with HASH_FAIL.
    const int bitlength = parse_bitlength(argv[1]);
    const std::unique_ptr<tarvelix::HashState> state(new (std::nothrow) tarvelix::HashState);
    int rc = tarvelix::Init(state.get(), bitlength);
    if (rc != tarvelix::HASH_SUCCESS) return hash_failed(rc);

    const auto digest_bytes = static_cast<std::size_t>(bitlength / 8);
    const std::unique_ptr<std::uint8_t[]> digest(new (std::nothrow) std::uint8_t[digest_bytes]);

    const tarvelix1::Outcome outcome = tarvelix1::hash_file(file.get(), state.get());
    if (outcome.read_error) {
        std::printf("Unable to read file %s \n", filename);
        return finish(-1);
    }
    if (outcome.rc != tarvelix::HASH_SUCCESS) return hash_failed(outcome.rc);

    // A failed digest allocation gives a null buffer, which Final answers with HASH_FAIL.
    rc = tarvelix::Final(state.get(), digest.get());
    if (rc != tarvelix::HASH_SUCCESS) return hash_failed(rc);

    std::printf("Hash Value = ");
    for (std::size_t i = 0; i < digest_bytes; ++i)
        std::printf("%02X", digest[i]);
    std::printf("\n");
    return finish(0);
}
