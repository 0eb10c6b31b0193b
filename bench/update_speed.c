/* SPDX-License-Identifier: MIT */
/* The library's own speed at one block size, counted the way `openssl speed` counts a digest:
 * processor time over a few seconds, and a rate in bytes per second on a "+F:" line.
 *   tarvelix_update_speed BITS BLOCK_BYTES SECONDS
 * Prints two rates: "update" (one message fed BLOCK_BYTES per tarvelix_update call) and
 * "hash" (init, update and final for each block, which is what openssl speed -evp asks of a
 * provider's digest). */
/* mmap of anonymous memory, clock_gettime: POSIX beyond ISO C. */
#define _DEFAULT_SOURCE

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <tarvelix.h>

static double cpu_seconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s BITS BLOCK_BYTES SECONDS\n", argv[0]);
        return 2;
    }
    const int bits = atoi(argv[1]);
    const size_t block = (size_t)strtoul(argv[2], NULL, 10);
    const double seconds = atof(argv[3]);
    uint8_t* data = calloc(block ? block : 1, 1);
    uint8_t digest[TARVELIX_MAX_DIGEST_BYTES];
    tarvelix_state state;
    if (data == NULL || tarvelix_init(&state, bits) != TARVELIX_SUCCESS) {
        fprintf(stderr, "bad length %d or no memory\n", bits);
        return 2;
    }
    for (size_t i = 0; i < block; ++i)
        data[i] = (uint8_t)(i * 131u);

    /* Checking the clock every 64 blocks keeps its cost out of the rate. */
    uint64_t count = 0;
    double start = cpu_seconds(), spent = 0;
    while (spent < seconds) {
        for (int i = 0; i < 64; ++i)
            tarvelix_update(&state, data, (uint64_t)block * 8);
        count += 64;
        spent = cpu_seconds() - start;
    }
    tarvelix_final(&state, digest);
    printf("+F:update:%d:%zu:%.2f\n", bits, block, (double)count * (double)block / spent);

    count = 0;
    start = cpu_seconds();
    spent = 0;
    while (spent < seconds) {
        for (int i = 0; i < 64; ++i)
            tarvelix_hash(bits, data, (uint64_t)block * 8, digest);
        count += 64;
        spent = cpu_seconds() - start;
    }
    printf("+F:hash:%d:%zu:%.2f\n", bits, block, (double)count * (double)block / spent);
    free(data);
    volatile uint8_t keep = digest[0]; /* the digests must be computed */
    (void)keep;
    return 0;
}
