// SPDX-License-Identifier: MIT
// The WebAssembly face of the library for the JavaScript package: one working record, one input
// window and one digest buffer, all fixed in size. JavaScript keeps each hasher's record as
// bytes of its own and moves it into the working record when that hasher runs, so the
// instance's memory stays the same however many hashers exist and however much data passes.
#include <stddef.h>
#include <stdint.h>

#include "tarvelix.h"

#define EXPORT(name) __attribute__((export_name(name)))

// 256 KiB: large enough that a call from JavaScript costs nothing beside the hashing, small
// enough to stay a fixed part of the instance.
enum { kWindowBytes = 256 * 1024, kManyCount = 1024 };

static tarvelix_state working;
static uint8_t window[kWindowBytes];
static uint8_t digest[TARVELIX_MAX_DIGEST_BYTES * kManyCount];
static const uint8_t* many_messages[kManyCount];
static size_t many_lengths[kManyCount];

EXPORT("state") tarvelix_state* state(void) {
    return &working;
}
EXPORT("state_bytes") size_t state_bytes(void) {
    return sizeof working;
}
EXPORT("window") uint8_t* window_start(void) {
    return window;
}
EXPORT("window_bytes") size_t window_bytes(void) {
    return sizeof window;
}
EXPORT("digest") uint8_t* digest_start(void) {
    return digest;
}
EXPORT("many_count") size_t many_count(void) {
    return kManyCount;
}
EXPORT("many_lengths") size_t* many_lengths_start(void) {
    return many_lengths;
}

EXPORT("init") int init(int hashbitlen) {
    return tarvelix_init(&working, hashbitlen);
}

// The first bits of the window; the window's 2^21 bits fit the 32-bit count, which JavaScript
// passes as a plain number.
EXPORT("update") int update(uint32_t bits) {
    return tarvelix_update(&working, window, bits);
}

// The working record is left as it was: the digest of a copy, so a hasher may go on.
EXPORT("final") int final(void) {
    tarvelix_state spent = working;
    return tarvelix_final(&spent, digest);
}

// count messages lying one after another in the window, their byte lengths in many_lengths;
// their digests to the digest buffer, one after another.
EXPORT("hash_many") int hash_many(int hashbitlen, size_t count) {
    if (count > kManyCount) return TARVELIX_FAIL;
    const uint8_t* at = window;
    for (size_t i = 0; i < count; ++i) {
        many_messages[i] = at;
        at += many_lengths[i];
        if (at > window + sizeof window) return TARVELIX_FAIL;
    }
    return tarvelix_hash_many(hashbitlen, many_messages, many_lengths, count, digest);
}
