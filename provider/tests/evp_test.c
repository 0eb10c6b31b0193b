/* SPDX-License-Identifier: MIT */
/* The provider as a C program meets it: through EVP_MD_fetch and EVP_Digest*, and through the
 * provider's own dispatch table where EVP would not let a fault show.
 *   evp_test MODULE_DIR KAT_DIR api|kat|big|threads
 * api: contexts, parameters, errors; kat: the known-answer files; big: one update of more than
 * 2^32 bits; threads: many threads sharing one fetched EVP_MD. Prints each failure and exits 1
 * if there was one. */
/* mmap of anonymous memory, clock_gettime: POSIX beyond ISO C. */
#define _DEFAULT_SOURCE

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <tarvelix.h>

/* Only fail() raises this count, and main turns it into the exit status at the end, so a failed
   check does not stop the ones after it. It is a plain int without a lock: the threads mode
   reports through struct Work, and fail() runs on the main thread alone. */
static int failures = 0;

static void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fputs("FAIL: ", stdout);
    vprintf(format, args);
    fputc('\n', stdout);
    va_end(args);
    ++failures;
}

/* The conditions hold the very calls under test, so this must not be compiled out the way assert
   can be. The condition is evaluated once, the message arguments only on failure, and the do/while
   makes each use a single statement. */
#define CHECK(condition, ...)                \
    do {                                     \
        if (!(condition)) fail(__VA_ARGS__); \
    } while (0)

/* The longest, 512 bits, is 64 bytes, which is what the digest buffers throughout are sized for. A
   longer entry would need those buffers enlarged first. */
static const int kLengths[] = {224, 256, 384, 512};

/* The caller owns the returned reference and gives it back with EVP_MD_free. A NULL has already
   been counted as a failure here, so callers simply skip that length. */
static EVP_MD* fetch(int bits) {
    char name[32];
    snprintf(name, sizeof name, "tarvelix-%d", bits); /* names match in any case */
    /* NULL is the default library context, the one main loads the provider into. The property
       query keeps an implementation from another provider from being picked. */
    EVP_MD* md = EVP_MD_fetch(NULL, name, "provider=tarvelix");
    if (md == NULL) {
        fail("EVP_MD_fetch(%s)", name);
        ERR_print_errors_fp(stdout);
    }
    return md;
}

/* The library's own digest of a message, the reference for every path through the provider. */
static void reference(int bits, const unsigned char* data, size_t size, unsigned char* out) {
    tarvelix_hash(bits, data, (uint64_t)size * 8, out);
}

/* The cuts are end offsets, not piece lengths, and must not decrease or pass size, or end - done
   would wrap around. With size 300 and cuts {31, 32, 32} the updates are of 31, 1, 0 and 268
   bytes. Failure is only returned, not printed, so the worker threads can call this too. */
static int digest_in_pieces(const EVP_MD* md, const unsigned char* data, size_t size,
                            const size_t* cuts, size_t cut_count, unsigned char* out) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned int length = 0;
    size_t done = 0;
    int ok = ctx != NULL && EVP_DigestInit_ex(ctx, md, NULL);
    /* The bound is <= because n cuts make n + 1 pieces; the extra round runs from the last cut to
       size. */
    for (size_t i = 0; ok && i <= cut_count; ++i) {
        size_t end = i < cut_count ? cuts[i] : size;
        ok = EVP_DigestUpdate(ctx, data + done, end - done);
        done = end;
    }
    ok = ok && EVP_DigestFinal_ex(ctx, out, &length) && length == (unsigned)EVP_MD_get_size(md);
    /* Reached on failure as well, since ok only short-circuits the steps above; EVP_MD_CTX_free
       takes NULL if the context could not be made. */
    EVP_MD_CTX_free(ctx);
    return ok;
}

/* A linear congruential generator whose uint32_t arithmetic wraps modulo 2^32, so one seed gives
   the same bytes on every machine. The top byte is taken because the low bits of such a generator
   repeat after short periods. */
static void fill(unsigned char* data, size_t size, uint32_t seed) {
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        data[i] = (unsigned char)(seed >> 24);
    }
}

/* ---------------------------------------------------------------------------------------------
 * api */

/* Every way of cutting a message gives the digest of the whole: empty pieces, a piece of one
 * byte, pieces crossing and ending on block boundaries, a context copied in the middle. */
static void check_splits(const EVP_MD* md, int bits) {
    /* 300 is a multiple of none of the block lengths 28, 32, 48 and 64, so the whole message ends
       in a partial block for each digest. It also leaves room for the longest prefix below, 2 * 64
       + 3 = 131 bytes. */
    enum { kSize = 300 };
    unsigned char data[kSize], expected[64], got[64];
    fill(data, kSize, (uint32_t)bits);
    /* Block and digest have the same length here, so this one value places the cuts and also says
       how many digest bytes to compare. */
    const size_t block = (size_t)bits / 8;
    const struct {
        size_t cuts[4];
        size_t count;
    } splits[] = {
        {{0}, 0},
        {{0, 0, 0}, 3}, /* updates of 0 bytes before anything */
        {{1}, 1},
        {{block - 1, block, block}, 3},
        {{block, 2 * block + 1}, 2},
        {{kSize, kSize}, 2}, /* and after everything */
    };
    reference(bits, data, kSize, expected);
    for (size_t s = 0; s < sizeof splits / sizeof splits[0]; ++s) {
        CHECK(digest_in_pieces(md, data, kSize, splits[s].cuts, splits[s].count, got) &&
                  memcmp(got, expected, block) == 0,
              "%d bits: split %zu differs from the whole", bits, s);
    }

    /* dup mid-message: both contexts go on from the common prefix. */
    const size_t prefixes[] = {0, 1, block - 1, block, 2 * block + 3};
    for (size_t p = 0; p < sizeof prefixes / sizeof prefixes[0]; ++p) {
        const size_t prefix = prefixes[p];
        unsigned char other[kSize], other_expected[64], got_other[64];
        memcpy(other, data, kSize);
        /* The two messages differ only in their last byte, far beyond the longest prefix, so the
           prefix really is common to both. If the copied contexts shared any state, at least one
           of the two digests would come out wrong. */
        other[kSize - 1] ^= 0x5A;
        reference(bits, other, kSize, other_expected);
        EVP_MD_CTX* first = EVP_MD_CTX_new();
        EVP_MD_CTX* second = EVP_MD_CTX_new();
        unsigned int length = 0;
        /* The copy is finished before the original, so this also shows that finalising one context
           leaves the other usable. */
        int ok = EVP_DigestInit_ex(first, md, NULL) && EVP_DigestUpdate(first, data, prefix) &&
                 EVP_MD_CTX_copy_ex(second, first) &&
                 EVP_DigestUpdate(first, data + prefix, kSize - prefix) &&
                 EVP_DigestUpdate(second, other + prefix, kSize - prefix) &&
                 EVP_DigestFinal_ex(second, got_other, &length) &&
                 EVP_DigestFinal_ex(first, got, &length);
        CHECK(ok && memcmp(got, expected, block) == 0 &&
                  memcmp(got_other, other_expected, block) == 0,
              "%d bits: contexts copied after %zu bytes do not continue from it", bits, prefix);
        EVP_MD_CTX_free(first);
        EVP_MD_CTX_free(second);
    }

    /* One-shot, and a context reused after final. */
    unsigned int length = 0;
    CHECK(EVP_Digest(data, kSize, got, &length, md, NULL) && length == block &&
              memcmp(got, expected, block) == 0,
          "%d bits: EVP_Digest differs", bits);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    /* The second init has to drop everything left from "junk". The first digest lands in got and
       is overwritten by the second, which is the one compared. */
    int ok = EVP_DigestInit_ex(ctx, md, NULL) && EVP_DigestUpdate(ctx, "junk", 4) &&
             EVP_DigestFinal_ex(ctx, got, &length) && EVP_DigestInit_ex(ctx, md, NULL) &&
             EVP_DigestUpdate(ctx, data, kSize) && EVP_DigestFinal_ex(ctx, got, &length);
    CHECK(ok && memcmp(got, expected, block) == 0, "%d bits: a reused context differs", bits);
    EVP_MD_CTX_free(ctx);

    /* Freed in the middle of a message (memcheck and the sanitizer look for what it leaves). */
    ctx = EVP_MD_CTX_new();
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    /* 100 bytes end inside a block at every length (100 = 3 * 32 + 4 for 256 bits), so both
       contexts still hold unfinished input when they are freed without a final. */
    CHECK(EVP_DigestInit_ex(ctx, md, NULL) && EVP_DigestUpdate(ctx, data, 100) &&
              EVP_MD_CTX_copy_ex(copy, ctx),
          "%d bits: starting a message", bits);
    EVP_MD_CTX_free(ctx);
    EVP_MD_CTX_free(copy);
}

static void check_parameters(const EVP_MD* md, int bits) {
    const int bytes = bits / 8;
    CHECK(EVP_MD_get_size(md) == bytes, "%d bits: size %d", bits, EVP_MD_get_size(md));
    CHECK(EVP_MD_get_block_size(md) == bytes, "%d bits: block size %d", bits,
          EVP_MD_get_block_size(md));
    CHECK((EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) == 0, "%d bits: marked as XOF", bits);
    /* This is the name the provider was loaded under, not the descriptive one it reports as a
       parameter, which check_provider_parameters reads. Both get0 calls return borrowed pointers
       that must not be freed. */
    CHECK(strcmp(OSSL_PROVIDER_get0_name(EVP_MD_get0_provider(md)), "tarvelix") == 0,
          "%d bits: from provider %s", bits, OSSL_PROVIDER_get0_name(EVP_MD_get0_provider(md)));

    /* The answers in other integer widths than OpenSSL's own requests use. */
    uint32_t size32 = 0;
    /* xof starts at -1 because the right answer is 0: a request the provider ignored would
       otherwise look answered. The sizes can start at 0, which is no valid answer for them. */
    int32_t block32 = 0, xof = -1;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_uint32(OSSL_DIGEST_PARAM_SIZE, &size32),
        OSSL_PARAM_construct_int32(OSSL_DIGEST_PARAM_BLOCK_SIZE, &block32),
        OSSL_PARAM_construct_int(OSSL_DIGEST_PARAM_XOF, &xof),
        OSSL_PARAM_construct_end(),
    };
    CHECK(
        EVP_MD_get_params(md, params) && size32 == (uint32_t)bytes && block32 == bytes && xof == 0,
        "%d bits: get_params gave %u, %d, %d", bits, size32, block32, xof);
    const OSSL_PARAM* gettable = EVP_MD_gettable_params(md);
    CHECK(OSSL_PARAM_locate_const(gettable, OSSL_DIGEST_PARAM_SIZE) &&
              OSSL_PARAM_locate_const(gettable, OSSL_DIGEST_PARAM_BLOCK_SIZE) &&
              OSSL_PARAM_locate_const(gettable, OSSL_DIGEST_PARAM_XOF),
          "%d bits: gettable parameters incomplete", bits);
}

static void check_provider_parameters(OSSL_PROVIDER* provider) {
    const char *name = NULL, *version = NULL, *buildinfo = NULL;
    int status = 0;
    /* "xyz" and its terminator fill all 4 bytes, so the strcmp below notices any write. The name
       must contain the 8 letters of "Tarvelix" and so can't fit. */
    char name_copy[128] = "", too_small[4] = "xyz";
    /* The name is asked for twice, as a pointer to the provider's own string and as a copy into a
       buffer, and both must agree. The pointers are borrowed, so they are not freed and must not
       be used after the provider is unloaded. */
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_ptr(OSSL_PROV_PARAM_NAME, (char**)&name, 0),
        OSSL_PARAM_construct_utf8_ptr(OSSL_PROV_PARAM_VERSION, (char**)&version, 0),
        OSSL_PARAM_construct_utf8_ptr(OSSL_PROV_PARAM_BUILDINFO, (char**)&buildinfo, 0),
        OSSL_PARAM_construct_int(OSSL_PROV_PARAM_STATUS, &status),
        OSSL_PARAM_construct_utf8_string(OSSL_PROV_PARAM_NAME, name_copy, sizeof name_copy),
        OSSL_PARAM_construct_end(),
    };
    CHECK(OSSL_PROVIDER_get_params(provider, params), "provider get_params failed");
    CHECK(name && strstr(name, "Tarvelix") && strcmp(name_copy, name) == 0, "provider name %s / %s",
          name ? name : "(none)", name_copy);
    CHECK(version && strcmp(version, TARVELIX_TEST_VERSION) == 0, "provider version %s",
          version ? version : "(none)");
    CHECK(buildinfo && *buildinfo, "no build information");
    CHECK(status == 1, "provider status %d", status);
    /* A buffer too small for the text is refused, not overrun. */
    OSSL_PARAM small[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PROV_PARAM_NAME, too_small, sizeof too_small),
        OSSL_PARAM_construct_end(),
    };
    CHECK(!OSSL_PROVIDER_get_params(provider, small) && strcmp(too_small, "xyz") == 0,
          "a name buffer of 4 bytes was accepted or written");
}

/* The provider's own functions for one digest, as the core sees them. */
struct Functions {
    OSSL_FUNC_digest_newctx_fn* newctx;
    OSSL_FUNC_digest_freectx_fn* freectx;
    OSSL_FUNC_digest_init_fn* init;
    OSSL_FUNC_digest_update_fn* update;
    OSSL_FUNC_digest_final_fn* final;
    OSSL_FUNC_digest_digest_fn* digest;
};

/* Succeeds only if all six functions are found. The name is compared exactly and in full, so the
   case must match, and an entry listing aliases, as in "A:B", would not be found under "A". The
   pointers lead into the loaded module and must not be called after it is unloaded. */
static int find_functions(OSSL_PROVIDER* provider, const char* name, struct Functions* f) {
    int no_cache = 0;
    const OSSL_ALGORITHM* algorithms =
        OSSL_PROVIDER_query_operation(provider, OSSL_OP_DIGEST, &no_cache);
    /* Functions absent from the table stay NULL, which is what the final test relies on. */
    memset(f, 0, sizeof *f);
    for (const OSSL_ALGORITHM* a = algorithms; a && a->algorithm_names; ++a) {
        if (strcmp(a->algorithm_names, name) != 0) continue;
        for (const OSSL_DISPATCH* d = a->implementation; d->function_id; ++d) {
            switch (d->function_id) {
                case OSSL_FUNC_DIGEST_NEWCTX:
                    f->newctx = OSSL_FUNC_digest_newctx(d);
                    break;
                case OSSL_FUNC_DIGEST_FREECTX:
                    f->freectx = OSSL_FUNC_digest_freectx(d);
                    break;
                case OSSL_FUNC_DIGEST_INIT:
                    f->init = OSSL_FUNC_digest_init(d);
                    break;
                case OSSL_FUNC_DIGEST_UPDATE:
                    f->update = OSSL_FUNC_digest_update(d);
                    break;
                case OSSL_FUNC_DIGEST_FINAL:
                    f->final = OSSL_FUNC_digest_final(d);
                    break;
                case OSSL_FUNC_DIGEST_DIGEST:
                    f->digest = OSSL_FUNC_digest_digest(d);
                    break;
                default:
                    break;
            }
        }
    }
    /* Pairs with the query above and comes after the last read of the table, which may not be used
       once it is given back. */
    OSSL_PROVIDER_unquery_operation(provider, OSSL_OP_DIGEST, algorithms);
    return f->newctx && f->freectx && f->init && f->update && f->final && f->digest;
}

/* The error the provider queued last names the reason a user reads. */
static void check_error(const char* expected, const char* what) {
    /* Peeking at the newest entry ignores older ones beneath it and leaves the queue as it is
       until the clear below. */
    unsigned long error = ERR_peek_last_error();
    const char* reason = ERR_reason_error_string(error);
    CHECK(error != 0 && reason && strstr(reason, expected), "%s: error \"%s\", expected \"%s\"",
          what, reason ? reason : "(none)", expected);
    /* Without this, a later check could pass on an old error: check_refusals expects "too small"
       twice in a row, and the second must come from the second call. */
    ERR_clear_error();
}

/* A buffer too small is refused without a byte written, and the message can still be finished
 * into one large enough; data without init and null data are refused too. */
static void check_refusals(OSSL_PROVIDER* provider) {
    void* provctx = OSSL_PROVIDER_get0_provider_ctx(provider);
    for (size_t i = 0; i < sizeof kLengths / sizeof kLengths[0]; ++i) {
        const int bits = kLengths[i];
        const size_t bytes = (size_t)bits / 8;
        char name[32];
        /* Upper case matters here, unlike in fetch, because find_functions compares the spelling
           exactly. */
        snprintf(name, sizeof name, "TARVELIX-%d", bits);
        struct Functions f;
        if (!find_functions(provider, name, &f)) {
            fail("%s: functions missing from the dispatch table", name);
            continue;
        }
        /* 80 bytes leave room past the longest digest, so out[bytes] exists as a guard byte even
           at 512 bits, where it is out[64]. */
        unsigned char expected[64], out[80];
        /* No digest has this length, so finding it unchanged shows that a refused final did not
           write the length either. */
        size_t out_length = 12345;
        reference(bits, (const unsigned char*)"abc", 3, expected);
        memset(out, 0xA5, sizeof out);

        void* ctx = f.newctx(provctx);
        CHECK(ctx && f.init(ctx, NULL) && f.update(ctx, (const unsigned char*)"abc", 3),
              "%s: starting a message", name);
        CHECK(!f.final(ctx, out, &out_length, bytes - 1), "%s: final took %zu bytes", name,
              bytes - 1);
        check_error("too small", name);
        CHECK(!f.final(ctx, NULL, &out_length, bytes), "%s: final took a null buffer", name);
        check_error("too small", name);
        int untouched = out_length == 12345;
        for (size_t b = 0; b < sizeof out; ++b)
            untouched = untouched && out[b] == 0xA5;
        CHECK(untouched, "%s: a refused final wrote", name);
        /* The refusals must have left the message open, so the same context now gives the digest
           of "abc". The guard byte after the digest shows that exactly that many bytes were
           written. */
        CHECK(f.final(ctx, out, &out_length, bytes) && out_length == bytes &&
                  memcmp(out, expected, bytes) == 0 && out[bytes] == 0xA5,
              "%s: final after a refusal", name);
        /* A successful final spends the context: update and final are both refused until the next
           init, which the null data check below uses to bring it back. */
        CHECK(!f.update(ctx, (const unsigned char*)"d", 1), "%s: update after final", name);
        check_error("not initialised", name);
        CHECK(!f.final(ctx, out, &out_length, bytes), "%s: a second final", name);
        check_error("not initialised", name);
        /* A null pointer is accepted with a length of 0 and refused with a length of 1, so it is
           the pair that counts, not the pointer alone. */
        CHECK(f.init(ctx, NULL) && f.update(ctx, NULL, 0) && !f.update(ctx, NULL, 1),
              "%s: null data", name);
        check_error("null input", name);
        f.freectx(ctx);

        memset(out, 0xA5, sizeof out);
        CHECK(!f.digest(provctx, (const unsigned char*)"abc", 3, out, &out_length, bytes - 1) &&
                  out[0] == 0xA5,
              "%s: one-shot took %zu bytes", name, bytes - 1);
        check_error("too small", name);
        /* The room offered is 80 bytes, so out_length must report the digest's length and not the
           size of the buffer. */
        CHECK(f.digest(provctx, (const unsigned char*)"abc", 3, out, &out_length, sizeof out) &&
                  out_length == bytes && memcmp(out, expected, bytes) == 0,
              "%s: one-shot digest", name);
        reference(bits, NULL, 0, expected);
        CHECK(f.digest(provctx, NULL, 0, out, &out_length, bytes) &&
                  memcmp(out, expected, bytes) == 0,
              "%s: one-shot digest of nothing", name);
    }
}

static void run_api(OSSL_PROVIDER* provider) {
    for (size_t i = 0; i < sizeof kLengths / sizeof kLengths[0]; ++i) {
        EVP_MD* md = fetch(kLengths[i]);
        if (md == NULL) continue;
        check_parameters(md, kLengths[i]);
        check_splits(md, kLengths[i]);
        EVP_MD_free(md);
    }
    check_provider_parameters(provider);
    check_refusals(provider);
    /* A name the provider does not offer is not found in it. */
    EVP_MD* missing = EVP_MD_fetch(NULL, "TARVELIX-128", "provider=tarvelix");
    CHECK(missing == NULL, "TARVELIX-128 was found");
    EVP_MD_free(missing);
    /* The failed fetch was expected, so the errors it queued are dropped. */
    ERR_clear_error();
}

/* ---------------------------------------------------------------------------------------------
 * kat: the whole-byte short messages and the Monte Carlo chain of kat/answers */

static int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Reads pairs of digits until a pair is incomplete or room bytes are filled, and returns the
   number of bytes: "4a6F\n" gives 2, 0x4A and 0x6F. The newline or terminator ends the loop, and
   since && stops at a bad first digit, nothing past the terminator is read. */
static size_t from_hex(const char* text, unsigned char* out, size_t room) {
    size_t n = 0;
    while (n < room && hex_value(text[2 * n]) >= 0 && hex_value(text[2 * n + 1]) >= 0) {
        out[n] = (unsigned char)(hex_value(text[2 * n]) * 16 + hex_value(text[2 * n + 1]));
        ++n;
    }
    return n;
}

static FILE* open_answers(const char* dir, const char* kind, int bits) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s_%d.txt", dir, kind, bits);
    FILE* file = fopen(path, "r");
    if (file == NULL) fail("cannot open %s", path);
    return file;
}

static void check_short_messages(const char* dir, const EVP_MD* md, int bits) {
    FILE* file = open_answers(dir, "ShortMsgKAT", bits);
    if (file == NULL) return;
    const size_t bytes = (size_t)bits / 8;
    char line[8192];
    unsigned char msg[4096], expected[64], got[64];
    /* -1 means no Len line is waiting for its MD. It is set back after each entry, so an MD line
       without a Len of its own is skipped instead of checked against the previous length. */
    long len = -1;
    size_t msg_size = 0, checked = 0;
    while (fgets(line, sizeof line, file)) {
        if (sscanf(line, "Len = %ld", &len) == 1) continue;
        if (strncmp(line, "Msg = ", 6) == 0) {
            msg_size = from_hex(line + 6, msg, sizeof msg);
            continue;
        }
        /* EVP counts its input in bytes, so an entry such as Len = 5 can't be expressed through it
           and is passed over. */
        if (strncmp(line, "MD = ", 5) != 0 || len < 0 || len % 8 != 0) continue;
        CHECK(from_hex(line + 5, expected, sizeof expected) == bytes, "%d bits: bad MD line", bits);
        const size_t size = (size_t)len / 8;
        /* Len = 200 is 25 bytes, cut at 8 into updates of 8 and 17. Messages under 3 bytes get an
           empty first update. */
        const size_t cut[] = {size / 3};
        unsigned int length = 0;
        CHECK(size <= msg_size && EVP_Digest(msg, size, got, &length, md, NULL) &&
                  memcmp(got, expected, bytes) == 0,
              "%d bits: ShortMsg Len = %ld (one-shot)", bits, len);
        CHECK(digest_in_pieces(md, msg, size, cut, 1, got) && memcmp(got, expected, bytes) == 0,
              "%d bits: ShortMsg Len = %ld (two updates)", bits, len);
        ++checked;
        len = -1;
    }
    fclose(file);
    /* If the file's layout were not recognised, every line would be skipped and the test would
       pass without having compared anything. */
    CHECK(checked > 0, "%d bits: no whole-byte ShortMsg entries", bits);
}

/* Msg starts as the 128-byte Seed; each step hashes Msg and makes the new Msg the first 128
 * bytes of the digest followed by the old Msg. Every checkpoint is 1000 steps. */
static void check_monte_carlo(const char* dir, const EVP_MD* md, int bits) {
    FILE* file = open_answers(dir, "MonteCarlo", bits);
    if (file == NULL) return;
    enum { kMsg = 128 };
    const size_t bytes = (size_t)bits / 8;
    char line[8192];
    /* next must hold a whole digest and the whole old message, up to 64 + 128 bytes, before it is
       cut back to 128. */
    unsigned char msg[kMsg], next[kMsg + 64], md_out[64], expected[64];
    int seeded = 0, checkpoints = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    while (fgets(line, sizeof line, file)) {
        if (strncmp(line, "Seed = ", 7) == 0) {
            seeded = from_hex(line + 7, msg, kMsg) == kMsg;
            continue;
        }
        if (strncmp(line, "MD = ", 5) != 0 || !seeded) continue;
        from_hex(line + 5, expected, sizeof expected);
        /* msg is not reset between checkpoints, so each one carries the chain on from the last,
           and a single wrong digest also spoils the checkpoints after it. */
        for (int i = 0; i < 1000; ++i) {
            unsigned int length = 0;
            if (!EVP_DigestInit_ex(ctx, md, NULL) || !EVP_DigestUpdate(ctx, msg, kMsg) ||
                !EVP_DigestFinal_ex(ctx, md_out, &length)) {
                fail("%d bits: Monte Carlo digest failed", bits);
                break;
            }
            /* The new message is put together in next because the old one moves up within its own
               space. At 256 bits it becomes the 32 digest bytes and the first 96 bytes of the old
               message; the last 32 fall away. */
            memcpy(next, md_out, bytes);
            memcpy(next + bytes, msg, kMsg);
            memcpy(msg, next, kMsg);
        }
        CHECK(memcmp(md_out, expected, bytes) == 0, "%d bits: Monte Carlo checkpoint %d", bits,
              checkpoints);
        ++checkpoints;
    }
    EVP_MD_CTX_free(ctx);
    fclose(file);
    CHECK(checkpoints == 100, "%d bits: %d Monte Carlo checkpoints read", bits, checkpoints);
}

static void run_kat(const char* dir) {
    for (size_t i = 0; i < sizeof kLengths / sizeof kLengths[0]; ++i) {
        EVP_MD* md = fetch(kLengths[i]);
        if (md == NULL) continue;
        check_short_messages(dir, md, kLengths[i]);
        check_monte_carlo(dir, md, kLengths[i]);
        EVP_MD_free(md);
    }
}

/* ---------------------------------------------------------------------------------------------
 * big: one update of 513 MiB plus a few bytes (more than 2^32 bits), over an anonymous mapping
 * that is never written, so every page is the one zero page and memory stays small. */

static void run_big(void) {
    /* That is 537,919,493 bytes or 4,303,355,944 bits, just over 2^32 = 4,294,967,296, so a bit
       count kept in 32 bits would wrap. The extra 5 bytes make the message end in a partial block. */
    const size_t size = ((size_t)513 << 20) + 5;
    const unsigned char* zeros = mmap(NULL, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (zeros == MAP_FAILED) {
        fail("cannot map %zu bytes", size);
        return;
    }
    for (size_t i = 0; i < sizeof kLengths / sizeof kLengths[0]; ++i) {
        const int bits = kLengths[i];
        const size_t bytes = (size_t)bits / 8;
        EVP_MD* md = fetch(bits);
        if (md == NULL) continue;
        /* The library's record fed in pieces of 1 MiB is the reference. */
        tarvelix_state state;
        unsigned char expected[64], got[64];
        tarvelix_init(&state, bits);
        for (size_t done = 0; done < size;) {
            /* 513 full pieces and then one of 5 bytes. Each call stays at 2^23 bits or fewer, so
               only the running total passes 2^32, not the length of a single update. */
            size_t piece = size - done < ((size_t)1 << 20) ? size - done : (size_t)1 << 20;
            tarvelix_update(&state, zeros + done, (uint64_t)piece * 8);
            done += piece;
        }
        tarvelix_final(&state, expected);
        unsigned int length = 0;
        CHECK(EVP_Digest(zeros, size, got, &length, md, NULL) && memcmp(got, expected, bytes) == 0,
              "%d bits: one update of %zu bytes", bits, size);
        /* A few bytes first, so the big call starts in the middle of a block. */
        const size_t cut[] = {3};
        /* The second update is still 4,303,355,920 bits long, so it passes 2^32 on its own. */
        CHECK(digest_in_pieces(md, zeros, size, cut, 1, got) && memcmp(got, expected, bytes) == 0,
              "%d bits: 3 bytes, then one update of %zu bytes", bits, size - 3);
        EVP_MD_free(md);
    }
    /* The cast drops the const that munmap's parameter lacks. The mapping goes only after every
       length has been hashed from it. */
    munmap((void*)zeros, size);
}

/* ---------------------------------------------------------------------------------------------
 * threads: each thread its own contexts, all of them one fetched EVP_MD */

enum { kThreads = 8, kMessages = 64, kMessageMax = 700 };

/* One per thread. md and messages are shared and only read; digests and ok belong to the thread
   until it is joined, so no lock is needed. */
struct Work {
    const EVP_MD* md;
    unsigned char (*messages)[kMessageMax];
    unsigned char digests[kMessages][64];
    /* 1 if every digest succeeded, 0 if one failed, and -1 if the thread was never started. */
    int ok;
};

static void* hash_all(void* vwork) {
    struct Work* work = vwork;
    work->ok = 1;
    /* Each round overwrites the digests of the one before, so the comparison in run_threads sees
       the last round, while ok remembers a failure from any round. */
    for (int round = 0; round < 20; ++round)
        for (size_t m = 0; m < kMessages; ++m) {
            /* Message m is m * 11 bytes long: empty for m = 0, and 693 bytes in pieces of 31 and
               662 for m = 63. Raising kMessages to 65 would need 704 bytes, more than kMessageMax. */
            const size_t cut[] = {m / 2};
            work->ok = work->ok && digest_in_pieces(work->md, work->messages[m], m * 11, cut, 1,
                                                    work->digests[m]);
        }
    return NULL;
}

static void run_threads(void) {
    static unsigned char messages[kMessages][kMessageMax];
    static struct Work alone, work[kThreads];
    for (size_t m = 0; m < kMessages; ++m)
        fill(messages[m], kMessageMax, (uint32_t)m);
    EVP_MD* md = fetch(256);
    if (md == NULL) return;
    alone.md = md;
    alone.messages = messages;
    /* The baseline is made on the main thread before any other starts. It goes through the
       provider as well, so this mode shows that threads agree with a single one; the correctness
       of the digests is left to the other modes. */
    hash_all(&alone);
    CHECK(alone.ok, "one thread: a digest failed");
    pthread_t threads[kThreads];
    for (int t = 0; t < kThreads; ++t) {
        work[t].md = md;
        work[t].messages = messages;
        if (pthread_create(&threads[t], NULL, hash_all, &work[t]) != 0) {
            fail("cannot start thread %d", t);
            /* Marks the slot for the loop below, which must not join threads[t], since a failed
               pthread_create leaves it undefined. */
            work[t].ok = -1;
        }
    }
    for (int t = 0; t < kThreads; ++t) {
        if (work[t].ok == -1) continue;
        /* The join makes the thread's writes to its digests and ok visible here, so neither may be
           read before it. */
        pthread_join(threads[t], NULL);
        CHECK(work[t].ok && memcmp(work[t].digests, alone.digests, sizeof alone.digests) == 0,
              "thread %d disagrees with one thread", t);
    }
    /* The threads borrow this reference without taking their own, so it is released only after all
       of them are joined. */
    EVP_MD_free(md);
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s MODULE_DIR KAT_DIR api|kat|big|threads\n", argv[0]);
        return 2;
    }
    /* Has to come before the load, which looks for the module in this directory. */
    if (!OSSL_PROVIDER_set_default_search_path(NULL, argv[1])) {
        fprintf(stderr, "cannot set the module path %s\n", argv[1]);
        return 2;
    }
    /* Loading a provider explicitly also turns off the automatic fallback to OpenSSL's default
       provider in this library context. */
    OSSL_PROVIDER* provider = OSSL_PROVIDER_load(NULL, "tarvelix");
    if (provider == NULL) {
        fprintf(stderr, "cannot load the tarvelix provider from %s\n", argv[1]);
        ERR_print_errors_fp(stderr);
        return 1;
    }
    /* KAT_DIR must be given in every mode, though only kat reads it. The exit status is 2 for a
       wrong call or path setup, 1 for a provider that won't load or a failed check, and 0
       otherwise. */
    const char* mode = argv[3];
    if (strcmp(mode, "api") == 0)
        run_api(provider);
    else if (strcmp(mode, "kat") == 0)
        run_kat(argv[2]);
    else if (strcmp(mode, "big") == 0)
        run_big();
    else if (strcmp(mode, "threads") == 0)
        run_threads();
    else {
        fprintf(stderr, "unknown mode %s\n", mode);
        return 2;
    }
    /* Comes after the chosen mode has released the EVP_MDs it fetched, and ends the use of any
       pointer into the module. */
    OSSL_PROVIDER_unload(provider);
    if (failures) printf("%d failure(s)\n", failures);
    return failures ? 1 : 0;
}
