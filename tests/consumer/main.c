/* SPDX-License-Identifier: MIT */
/* Hashes the known-answer messages through the installed library from C, one-shot and in three
 * calls, and prints each digest once, in upper-case hexadecimal, when both agree. */
#include <stdio.h>
#include <string.h>

#include <tarvelix.h>

int main(void) {
    static const char* const messages[] = {"abc", ""};
    static const int lengths[TARVELIX_DIGEST_LENGTH_COUNT] = TARVELIX_DIGEST_LENGTHS;
    size_t m, l, i;
    if (tarvelix_is_digest_length(100) || !tarvelix_is_digest_length(lengths[0])) return 1;
    for (m = 0; m < 2; ++m)
        for (l = 0; l < TARVELIX_DIGEST_LENGTH_COUNT; ++l) {
            const uint8_t* data = (const uint8_t*)messages[m];
            const uint64_t bits = (uint64_t)strlen(messages[m]) * 8;
            uint8_t one_shot[TARVELIX_MAX_DIGEST_BYTES];
            uint8_t digest[TARVELIX_MAX_DIGEST_BYTES];
            tarvelix_state state;
            const size_t size = TARVELIX_DIGEST_BYTES((size_t)lengths[l]);
            if (tarvelix_hash(lengths[l], data, bits, one_shot) != TARVELIX_SUCCESS ||
                tarvelix_init(&state, lengths[l]) != TARVELIX_SUCCESS ||
                tarvelix_update(&state, data, bits) != TARVELIX_SUCCESS ||
                tarvelix_final(&state, digest) != TARVELIX_SUCCESS ||
                memcmp(one_shot, digest, size) != 0)
                return 1;
            for (i = 0; i < size; ++i)
                printf("%02X", digest[i]);
            printf("\n");
        }
    return 0;
}
