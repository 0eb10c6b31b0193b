/* SPDX-License-Identifier: MIT */
/* The core's answers for fuzz/npm_fuzz.mjs: reads requests "BITS NBITS HEX", one a line, and
 * writes for each the digest tarvelix_hash gives for the first NBITS bits of the bytes HEX, in
 * lower-case hexadecimal, or "refused CODE". */
#define _POSIX_C_SOURCE 200809L
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tarvelix.h>

static int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int main(void) {
    char* line = NULL;
    size_t capacity = 0;
    ssize_t got;
    unsigned char* message = NULL;
    while ((got = getline(&line, &capacity, stdin)) > 0) {
        int bits = 0;
        unsigned long long nbits = 0;
        int offset = 0;
        if (sscanf(line, "%d %llu %n", &bits, &nbits, &offset) != 2) {
            fprintf(stderr, "npm_reference: a request is \"BITS NBITS HEX\", not %s", line);
            return 2;
        }
        const char* hex = line + offset;
        size_t length = strcspn(hex, "\n");
        if (length % 2 != 0) {
            fprintf(stderr, "npm_reference: an odd number of hex digits\n");
            return 2;
        }
        unsigned char* grown = realloc(message, length / 2 + 1);
        if (grown == NULL) {
            fprintf(stderr, "npm_reference: out of memory\n");
            return 2;
        }
        message = grown;
        for (size_t i = 0; i < length / 2; ++i) {
            const int high = nibble(hex[2 * i]), low = nibble(hex[2 * i + 1]);
            if (high < 0 || low < 0) {
                fprintf(stderr, "npm_reference: not a hex digit in %s", line);
                return 2;
            }
            message[i] = (unsigned char)(high << 4 | low);
        }
        uint8_t digest[TARVELIX_MAX_DIGEST_BYTES];
        const int rc = tarvelix_hash(bits, message, nbits, digest);
        if (rc != TARVELIX_SUCCESS) {
            printf("refused %d\n", rc);
            continue;
        }
        for (int i = 0; i < bits / 8; ++i)
            printf("%02x", digest[i]);
        putchar('\n');
    }
    free(line);
    free(message);
    return fflush(stdout) == 0 ? 0 : 1;
}
