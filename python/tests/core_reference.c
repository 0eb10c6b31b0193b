// SPDX-License-Identifier: MIT
/* The core's one-shot digest for the Python fuzz test, outside the module: it reads records from
 * standard input, each a little-endian uint32 digest length, a little-endian uint64 count of
 * bits and the (count + 7) / 8 bytes holding them, and writes each digest's bytes to standard
 * output, in order. Bytes in and out, so that nothing between the core and the comparison
 * encodes or decodes anything. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "tarvelix.h"

static uint64_t read_le(const uint8_t* bytes, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

int main(void) {
    uint8_t header[12];
    while (fread(header, 1, sizeof header, stdin) == sizeof header) {
        const int bits = (int)read_le(header, 4);
        const uint64_t nbits = read_le(header + 4, 8);
        const size_t size = (size_t)((nbits + 7) / 8);
        uint8_t* data = malloc(size > 0 ? size : 1);
        if (data == NULL || fread(data, 1, size, stdin) != size) {
            fprintf(stderr, "core_reference: a record cut short\n");
            return 2;
        }
        uint8_t digest[TARVELIX_MAX_DIGEST_BYTES];
        const int status = tarvelix_hash(bits, data, nbits, digest);
        free(data);
        if (status != TARVELIX_SUCCESS) {
            fprintf(stderr, "core_reference: tarvelix_hash refused a record (%d)\n", status);
            return 2;
        }
        fwrite(digest, 1, (size_t)TARVELIX_DIGEST_BYTES(bits), stdout);
    }
    return ferror(stdin) || fflush(stdout) != 0 ? 2 : 0;
}
