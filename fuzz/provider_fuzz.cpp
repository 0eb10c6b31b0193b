// SPDX-License-Identifier: MIT
// Fuzz target: the OpenSSL provider through EVP, as OpenSSL programs drive it. The input is a
// script of operations on a few digest contexts (init with random parameters, update with
// slices of any length, final, copy, reset, one-shot digests, parameter queries of every type
// and size, and the provider's own one-shot with output buffers of any size); each context has
// a model beside it, the message it was given, and every digest must be the one the core's
// tarvelix_hash gives for that message. A call EVP refuses must be one the model refuses.
//
// The provider is compiled into this program and registered with OSSL_PROVIDER_add_builtin, so
// that its code is instrumented as the fuzzer's own.
#include <openssl/core.h>
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <tarvelix.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"

namespace {

constexpr std::size_t kContexts = 4;

// A mismatch must end the process so that libFuzzer keeps the input that caused it.
void require(bool ok, const char* what, int step) {
    if (ok) return;
    std::fprintf(stderr, "provider fuzz: step %d: %s\n", step, what);
    std::abort();
}

using tarvelix::fuzzing::Reader;

// OpenSSL once for the whole run: a library context of its own with the provider registered
// in it, the four digests fetched, and the provider's dispatch tables for calls below EVP.
struct OpenSsl {
    OSSL_LIB_CTX* libctx = nullptr;
    std::array<EVP_MD*, 4> md{};
    std::array<const OSSL_DISPATCH*, 4> functions{};
    void* provctx = nullptr;

    OpenSsl() {
        libctx = OSSL_LIB_CTX_new();
        if (libctx == nullptr ||
            OSSL_PROVIDER_add_builtin(libctx, "tarvelix", OSSL_provider_init) != 1 ||
            OSSL_PROVIDER_load(libctx, "tarvelix") == nullptr)
            std::abort();
        for (std::size_t i = 0; i < md.size(); ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "TARVELIX-%d", tarvelix::kDigestLengths[i]);
            md[i] = EVP_MD_fetch(libctx, name, "provider=tarvelix");
            if (md[i] == nullptr) std::abort();
        }
        // The provider as the core sees it, with no core functions at all: its errors go
        // nowhere, and everything else must work as before.
        const OSSL_DISPATCH none[] = {{0, nullptr}};
        const OSSL_DISPATCH* provider = nullptr;
        if (OSSL_provider_init(nullptr, none, &provider, &provctx) != 1) std::abort();
        OSSL_FUNC_provider_query_operation_fn* query = nullptr;
        for (const OSSL_DISPATCH* f = provider; f->function_id != 0; ++f)
            if (f->function_id == OSSL_FUNC_PROVIDER_QUERY_OPERATION)
                query = OSSL_FUNC_provider_query_operation(f);
        int no_cache = 0;
        const OSSL_ALGORITHM* algorithms = query(provctx, OSSL_OP_DIGEST, &no_cache);
        for (std::size_t i = 0; i < functions.size(); ++i)
            functions[i] = algorithms[i].implementation;
    }
};

OpenSsl& openssl() {
    static OpenSsl instance;
    return instance;
}

struct Model {
    EVP_MD_CTX* ctx = nullptr;
    int bits = 0;  // 0: no digest set (a new or reset context)
    bool started = false;
    std::vector<std::uint8_t> message;
};

std::vector<std::uint8_t> core_digest(int bits, const std::vector<std::uint8_t>& message) {
    std::vector<std::uint8_t> digest(static_cast<std::size_t>(bits / 8));
    if (tarvelix_hash(bits, message.data(), 8 * std::uint64_t{message.size()}, digest.data()) !=
        TARVELIX_SUCCESS)
        std::abort();
    return digest;
}

std::size_t slice_length(Reader& in) {
    const std::uint8_t first = in.byte();
    // Mostly short slices; now and then one of several blocks.
    return first < 224 ? first : std::size_t{first - 224u} << 8 | in.byte();
}

// An answer in the caller's buffer, a native integer of 1, 2, 4 or 8 bytes; the values asked
// for are small and positive, so signed and unsigned read alike.
std::uint64_t native_integer(const void* data, std::size_t size) {
    switch (size) {
        case 1: {
            std::uint8_t v;
            std::memcpy(&v, data, 1);
            return v;
        }
        case 2: {
            std::uint16_t v;
            std::memcpy(&v, data, 2);
            return v;
        }
        case 4: {
            std::uint32_t v;
            std::memcpy(&v, data, 4);
            return v;
        }
        default: {
            std::uint64_t v;
            std::memcpy(&v, data, 8);
            return v;
        }
    }
}

// Random requests for the digest's parameters: a known or unknown key, of any type and size.
void query_parameters(Reader& in, int bits, int step) {
    static const char* const kKeys[] = {OSSL_DIGEST_PARAM_SIZE, OSSL_DIGEST_PARAM_BLOCK_SIZE,
                                        OSSL_DIGEST_PARAM_XOF, "no-such-key"};
    static const unsigned kTypes[] = {OSSL_PARAM_INTEGER, OSSL_PARAM_UNSIGNED_INTEGER,
                                      OSSL_PARAM_UTF8_STRING, OSSL_PARAM_OCTET_STRING};
    static const std::size_t kSizes[] = {0, 1, 2, 3, 4, 8, 16};
    const std::size_t count = 1 + in.byte() % 3;
    std::uint8_t buffers[3][16];
    std::memset(buffers, 0xA5, sizeof buffers);
    OSSL_PARAM params[4];
    bool expect_ok = true;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t pick = in.byte();
        const char* key = kKeys[pick % 4];
        const unsigned type = kTypes[pick / 4 % 4];
        const std::size_t size = kSizes[pick / 16 % 7];
        params[i] =
            OSSL_PARAM{key, type, size == 0 ? nullptr : buffers[i], size, OSSL_PARAM_UNMODIFIED};
        const bool known = pick % 4 != 3;
        const bool integer = type == OSSL_PARAM_INTEGER || type == OSSL_PARAM_UNSIGNED_INTEGER;
        if (known && !(integer && (size == 0 || size == 1 || size == 2 || size == 4 || size == 8)))
            expect_ok = false;
    }
    params[count] = OSSL_PARAM{nullptr, 0, nullptr, 0, 0};
    const EVP_MD* md = openssl().md[static_cast<std::size_t>(bits / 128 - 1)];
    const int ok = EVP_MD_get_params(md, params);
    if (!expect_ok) {
        require(ok == 0, "a parameter request it cannot answer was taken", step);
        return;
    }
    require(ok == 1, "a parameter request was refused", step);
    for (std::size_t i = 0; i < count; ++i) {
        if (std::strcmp(params[i].key, "no-such-key") == 0) {
            require(params[i].return_size == OSSL_PARAM_UNMODIFIED, "an unknown key was answered",
                    step);
            continue;
        }
        if (params[i].data == nullptr) continue;
        require(params[i].return_size == params[i].data_size, "an answer's size", step);
        const std::uint64_t value = native_integer(params[i].data, params[i].data_size);
        const bool xof = std::strcmp(params[i].key, OSSL_DIGEST_PARAM_XOF) == 0;
        require(value == (xof ? 0 : TARVELIX_DIGEST_BYTES(static_cast<std::uint64_t>(bits))),
                "a parameter's value", step);
    }
}

// The provider's one-shot, called as the core would, with an output buffer of any size and, for
// an empty message, possibly no input pointer at all.
void provider_one_shot(Reader& in, int step) {
    const std::size_t which = in.byte() % 4;
    const int bits = tarvelix::kDigestLengths[which];
    const std::vector<std::uint8_t> message = in.take(slice_length(in));
    const auto digest_bytes = static_cast<std::size_t>(bits / 8);
    const std::size_t out_size = in.byte() % 2 == 0 ? digest_bytes : in.byte() % 80;
    OSSL_FUNC_digest_digest_fn* digest = nullptr;
    for (const OSSL_DISPATCH* f = openssl().functions[which]; f->function_id != 0; ++f)
        if (f->function_id == OSSL_FUNC_DIGEST_DIGEST) digest = OSSL_FUNC_digest_digest(f);
    std::uint8_t out[80];
    std::memset(out, 0x5A, sizeof out);
    std::size_t out_length = 12345;
    const unsigned char* data = message.empty() && in.byte() % 2 == 0 ? nullptr : message.data();
    const int ok = digest(openssl().provctx, data, message.size(), out, &out_length, out_size);
    if (out_size < digest_bytes) {
        require(ok == 0, "a short output buffer was taken", step);
        require(out_length == 12345, "a refused one-shot set the length", step);
        for (const std::uint8_t b : out)
            require(b == 0x5A, "a refused one-shot wrote", step);
        return;
    }
    require(ok == 1 && out_length == digest_bytes, "the provider's one-shot failed", step);
    require(std::memcmp(out, core_digest(bits, message).data(), digest_bytes) == 0,
            "the provider's one-shot differs from the core", step);
}

void run(Reader in) {
    OpenSsl& ssl = openssl();
    std::array<Model, kContexts> models;
    for (Model& m : models) {
        m.ctx = EVP_MD_CTX_new();
        if (m.ctx == nullptr) std::abort();
    }
    for (int step = 0; in.size > 0 && step < 256; ++step) {
        const std::uint8_t op = in.byte();
        Model& m = models[in.byte() % kContexts];
        switch (op % 9) {
            case 0: {  // init, with no parameters or with some the digest has no use for
                const std::size_t which = in.byte() % 4;
                unsigned int ignored = in.byte();
                const OSSL_PARAM params[] = {
                    OSSL_PARAM_construct_uint(OSSL_DIGEST_PARAM_XOFLEN, &ignored),
                    OSSL_PARAM_construct_end(),
                };
                const int ok = op % 2 == 0 ? EVP_DigestInit_ex(m.ctx, ssl.md[which], nullptr)
                                           : EVP_DigestInit_ex2(m.ctx, ssl.md[which], params);
                require(ok == 1, "init failed", step);
                m.bits = tarvelix::kDigestLengths[which];
                m.started = true;
                m.message.clear();
                break;
            }
            case 1:
            case 2: {  // update with a slice of the input
                const std::vector<std::uint8_t> slice = in.take(slice_length(in));
                // EVP leaves update and final on a context with no digest set to its caller.
                if (m.bits == 0) break;
                const int ok = EVP_DigestUpdate(m.ctx, slice.data(), slice.size());
                // EVP takes any empty update itself, without asking the provider.
                const bool expect = slice.empty() || m.started;
                require(ok == (expect ? 1 : 0),
                        expect ? "an update was refused" : "an update was taken", step);
                if (ok == 1) m.message.insert(m.message.end(), slice.begin(), slice.end());
                break;
            }
            case 3: {  // final
                if (m.bits == 0) break;
                std::uint8_t out[EVP_MAX_MD_SIZE];
                unsigned int length = 0;
                const int ok = EVP_DigestFinal_ex(m.ctx, out, &length);
                require(ok == (m.started ? 1 : 0),
                        m.started ? "final was refused" : "final was taken", step);
                if (ok != 1) break;
                require(length == static_cast<unsigned>(m.bits / 8), "final's length", step);
                require(std::memcmp(out, core_digest(m.bits, m.message).data(), length) == 0,
                        "final differs from the core", step);
                m.started = false;
                break;
            }
            case 4: {  // copy one context into another (or into itself)
                Model& from = models[in.byte() % kContexts];
                if (&from == &m) break;
                const int ok = EVP_MD_CTX_copy_ex(m.ctx, from.ctx);
                // Copying a context with no digest set is refused by some OpenSSL 3.0 releases
                // and taken (the copy has none either) by later ones.
                require(ok == 1 || from.bits == 0, "copy was refused", step);
                if (ok == 1) {
                    m.bits = from.bits;
                    m.started = from.started;
                    m.message = from.message;
                }
                break;
            }
            case 5:  // reset
                require(EVP_MD_CTX_reset(m.ctx) == 1, "reset failed", step);
                m.bits = 0;
                m.started = false;
                m.message.clear();
                break;
            case 6: {  // EVP's one-shot
                const int bits = tarvelix::kDigestLengths[in.byte() % 4];
                const std::vector<std::uint8_t> message = in.take(slice_length(in));
                std::uint8_t out[EVP_MAX_MD_SIZE];
                unsigned int length = 0;
                require(EVP_Digest(message.data(), message.size(), out, &length,
                                   ssl.md[static_cast<std::size_t>(bits / 128 - 1)], nullptr) == 1,
                        "EVP_Digest failed", step);
                require(length == static_cast<unsigned>(bits / 8) &&
                            std::memcmp(out, core_digest(bits, message).data(), length) == 0,
                        "EVP_Digest differs from the core", step);
                break;
            }
            case 7:
                query_parameters(in, tarvelix::kDigestLengths[in.byte() % 4], step);
                break;
            case 8:
                provider_one_shot(in, step);
                break;
        }
        ERR_clear_error();
    }
    // Every context still going ends with the model's digest.
    for (Model& m : models) {
        if (m.bits != 0 && m.started) {
            std::uint8_t out[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            require(EVP_DigestFinal_ex(m.ctx, out, &length) == 1 &&
                        std::memcmp(out, core_digest(m.bits, m.message).data(), length) == 0,
                    "the last final differs from the core", -1);
        }
        EVP_MD_CTX_free(m.ctx);
    }
    ERR_clear_error();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    run(Reader{data, size});
    return 0;
}
