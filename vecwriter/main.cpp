// SPDX-License-Identifier: MIT
// vecwriter: writes the known-answer files tarvelix_224.txt to tarvelix_512.txt into the
// current directory, each with a header and the digests of seven fixed messages.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tarvelix.h"

namespace {

struct TestMessage {
    std::uint32_t bits;  // how many leading bits of text are hashed
    const char* text;    // what the Msg line shows
};

// The last message shows "0" but hashes no bit at all: it is the empty message.
constexpr TestMessage kMessages[] = {
    {8, "0"},
    {16, "00"},
    {24, "abc"},
    {896,
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
     "lmnopqrsmnopqrstnopqrstu"},
    {344, "The quick brown fox jumps over the lazy dog"},
    {344, "The quick brown fox jumps over the lazy cog"},
    {0, "0"},
};

void write_header(std::FILE* out, int hashbitlen) {
    std::fprintf(out, "/*\n");
    std::fprintf(out, "* Algorithm Name - Tarvelix-1\n");
    std::fprintf(out, "* Test Name - Tarvelix Hash test \n");
    std::fprintf(out,
                 "* Description of Test - This test is done to compare the outputs of SHA-2 and "
                 "Tarvelix-1\n");
    std::fprintf(out, "* Message Digest being tested - Message digest length %d bits\n",
                 hashbitlen);
    std::fprintf(out, "*/\n");
    std::fprintf(out, "\n\n");
}

void write_vector(std::FILE* out, int hashbitlen, const TestMessage& message) {
    std::fprintf(out, "Len = %u\n", static_cast<unsigned>(message.bits));
    std::fprintf(out, "Msg = %s\n", message.text);

    // Every length here is valid, so the result codes carry no news.
    tarvelix::HashState state;
    std::uint8_t digest[64];
    tarvelix::Init(&state, hashbitlen);
    tarvelix::Update(&state, reinterpret_cast<const std::uint8_t*>(message.text), message.bits);
    tarvelix::Final(&state, digest);

    char hex[2 * sizeof digest + 1];
    const int digest_bytes = hashbitlen / 8;
    for (int i = 0; i < digest_bytes; ++i)
        std::snprintf(hex + 2 * i, 3, "%02X", digest[i]);
    hex[2 * digest_bytes] = '\0';
    std::fprintf(out, "MD = %s\n", hex);
    std::fprintf(out, "\n\n");
}

// Returns 0, or 1 when the file cannot be created or written in full.
int WriteVectorFile(int hashbitlen) {
    char filename[32];
    std::snprintf(filename, sizeof filename, "tarvelix_%d.txt", hashbitlen);
    std::FILE* out = std::fopen(filename, "w");
    if (out == nullptr) {
        std::printf("Couldn't open <%s> for write\n", filename);
        return 1;
    }
    write_header(out, hashbitlen);
    for (const TestMessage& message : kMessages)
        write_vector(out, hashbitlen, message);

    // Writes are buffered, so a full disk may only show at the close: a truncated known-answer
    // file must not pass for a good one.
    const bool write_failed = std::ferror(out) != 0;
    if (std::fclose(out) != 0 || write_failed) {
        std::printf("Couldn't write <%s>\n", filename);
        return 1;
    }
    return 0;
}

// The program takes no arguments. It refuses any before writing, rather than ignore them:
// "vecwriter --help" or "vecwriter out/" would otherwise replace the four files of the
// current directory.
int refuse_arguments(const char* program, const char* argument) {
    std::fprintf(stderr,
                 "%s: unexpected argument '%s'\n"
                 "Usage: %s\n"
                 "Writes the known-answer files tarvelix_224.txt to tarvelix_512.txt into the "
                 "current\n"
                 "directory; it takes no arguments.\n",
                 program, argument, program);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) return refuse_arguments(argv[0], argv[1]);
    int status = 0;
    for (const int hashbitlen : tarvelix::kDigestLengths) {
        status = WriteVectorFile(hashbitlen);
        if (status != 0) break;
    }
    return status;
}
