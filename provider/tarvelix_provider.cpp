// SPDX-License-Identifier: MIT
// The tarvelix provider: Tarvelix-1's four digests for every program that hashes through
// OpenSSL 3 (openssl dgst, EVP_MD_fetch, Python's hashlib), on the library's public C interface.
//
// The module must load into any process that has an OpenSSL 3 core, including those that carry
// a libcrypto of their own or load it privately, so it calls nothing in libcrypto: the parameter
// answers are written here by hand and errors go through the functions the core hands to
// OSSL_provider_init. Only OSSL_provider_init is exported (see tarvelix_provider.map).
//
// Sections: errors; parameter answers; the digest contexts and their operations; the algorithm
// table; the provider itself.

#include <openssl/core.h>
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <tarvelix.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#ifndef TARVELIX_PROVIDER_VERSION
#define TARVELIX_PROVIDER_VERSION "unknown"
#endif

namespace {

// ---------------------------------------------------------------------------------------------
// Errors
//
// The core numbers each provider's errors in a library of its own and prints the reason strings
// that get_reason_strings returns, so `openssl dgst` shows them as they are written here.

struct Provider {
    const OSSL_CORE_HANDLE* handle;
    OSSL_FUNC_core_new_error_fn* new_error;
    OSSL_FUNC_core_set_error_debug_fn* set_error_debug;
    OSSL_FUNC_core_vset_error_fn* vset_error;
};

enum Reason : int {
    kShortOutput = 1,
    kNoMemory,
    kNotStarted,
    kNullInput,
};

const OSSL_ITEM kReasonStrings[] = {
    {kShortOutput, const_cast<char*>("output buffer too small for the digest")},
    {kNoMemory, const_cast<char*>("out of memory for a digest context")},
    {kNotStarted, const_cast<char*>("digest not initialised (or already finalised)")},
    {kNullInput, const_cast<char*>("null input with a non-zero length")},
    {0, nullptr},
};

// Queues one error on the calling thread's error stack: the reason, where it was raised, and a
// detail formatted like printf. Silent when the core offered no error functions.
[[gnu::format(printf, 6, 7)]] void raise_error(const Provider* provider, int reason,
                                               const char* file, int line, const char* function,
                                               const char* format, ...) {
    if (provider == nullptr || provider->new_error == nullptr || provider->vset_error == nullptr)
        return;
    provider->new_error(provider->handle);
    if (provider->set_error_debug != nullptr)
        provider->set_error_debug(provider->handle, file, line, function);
    std::va_list args;
    va_start(args, format);
    provider->vset_error(provider->handle, static_cast<std::uint32_t>(reason), format, args);
    va_end(args);
}

#define RAISE(provider, reason, ...) \
    raise_error(provider, reason, __FILE_NAME__, __LINE__, __func__, __VA_ARGS__)

// ---------------------------------------------------------------------------------------------
// Parameter answers
//
// A caller asks with an array of OSSL_PARAM, each naming a key and offering a buffer of some type
// and size, or none to learn the size needed; the answer goes into the buffer and its size into
// return_size. Keys the provider does not know are left alone.

// An integer answer, into a signed or unsigned buffer of 1, 2, 4 or 8 bytes that holds it.
template <typename Word>
bool store_integer(OSSL_PARAM* param, std::uint64_t value, bool is_signed) {
    const std::uint64_t largest =
        is_signed ? std::numeric_limits<Word>::max() >> 1 : std::numeric_limits<Word>::max();
    if (value > largest) return false;
    const auto narrow = static_cast<Word>(value);
    std::memcpy(param->data, &narrow, sizeof(Word));
    param->return_size = sizeof(Word);
    return true;
}

bool answer_integer(OSSL_PARAM* param, std::uint64_t value) {
    const bool is_signed = param->data_type == OSSL_PARAM_INTEGER;
    if (!is_signed && param->data_type != OSSL_PARAM_UNSIGNED_INTEGER) return false;
    if (param->data == nullptr) {
        param->return_size = sizeof(std::uint64_t);
        return true;
    }
    switch (param->data_size) {
        case 1:
            return store_integer<std::uint8_t>(param, value, is_signed);
        case 2:
            return store_integer<std::uint16_t>(param, value, is_signed);
        case 4:
            return store_integer<std::uint32_t>(param, value, is_signed);
        case 8:
            return store_integer<std::uint64_t>(param, value, is_signed);
        default:
            return false;
    }
}

// A text answer, as a pointer to the provider's own string or copied into the caller's buffer
// with its terminating NUL when there is room for it.
bool answer_text(OSSL_PARAM* param, const char* text) {
    const std::size_t length = std::strlen(text);
    if (param->data_type == OSSL_PARAM_UTF8_PTR) {
        if (param->data != nullptr) *static_cast<const char**>(param->data) = text;
        param->return_size = length;
        return true;
    }
    if (param->data_type != OSSL_PARAM_UTF8_STRING) return false;
    param->return_size = length;
    if (param->data == nullptr) return true;
    if (param->data_size < length) return false;
    std::memcpy(param->data, text, length);
    if (param->data_size > length) static_cast<char*>(param->data)[length] = '\0';
    return true;
}

bool key_is(const OSSL_PARAM* param, const char* key) {
    return std::strcmp(param->key, key) == 0;
}

constexpr OSSL_PARAM describe(const char* key, unsigned type) {
    return OSSL_PARAM{key, type, nullptr, 0, 0};
}

// ---------------------------------------------------------------------------------------------
// The digest contexts and their operations
//
// A context is a Tarvelix-1 record and the flag that says whether it may take data. Records own
// no memory and copy by value, so dup is a plain copy that continues from the common prefix.

struct Context {
    tarvelix_state state;
    const Provider* provider;
    bool started;
};

void* new_context(void* provctx) {
    auto* provider = static_cast<const Provider*>(provctx);
    auto* context = static_cast<Context*>(std::calloc(1, sizeof(Context)));
    if (context == nullptr) {
        RAISE(provider, kNoMemory, "%zu bytes", sizeof(Context));
        return nullptr;
    }
    context->provider = provider;
    return context;
}

void free_context(void* vcontext) {
    std::free(vcontext);
}

void* dup_context(void* vcontext) {
    const auto* context = static_cast<const Context*>(vcontext);
    auto* copy = static_cast<Context*>(std::malloc(sizeof(Context)));
    if (copy == nullptr) {
        RAISE(context->provider, kNoMemory, "%zu bytes", sizeof(Context));
        return nullptr;
    }
    std::memcpy(copy, context, sizeof(Context));
    return copy;
}

template <int Bits>
int init(void* vcontext, const OSSL_PARAM[]) {
    auto* context = static_cast<Context*>(vcontext);
    tarvelix_init(&context->state, Bits);
    context->started = true;
    return 1;
}

// Any number of bytes in one call: the record counts the message in 64 bits, so a call of more
// than 2^32 bits goes to the library whole.
int update(void* vcontext, const unsigned char* in, std::size_t length) {
    auto* context = static_cast<Context*>(vcontext);
    if (!context->started) {
        RAISE(context->provider, kNotStarted, "update with no message started");
        return 0;
    }
    if (in == nullptr && length != 0) {
        RAISE(context->provider, kNullInput, "%zu bytes", length);
        return 0;
    }
    return tarvelix_update(&context->state, in, std::uint64_t{length} * 8) == TARVELIX_SUCCESS;
}

// A buffer too small is refused before anything is written and leaves the message as it was,
// so the caller may finish it into a larger one.
template <int Bits>
int final(void* vcontext, unsigned char* out, std::size_t* out_length, std::size_t out_size) {
    constexpr std::size_t kBytes = TARVELIX_DIGEST_BYTES(Bits);
    auto* context = static_cast<Context*>(vcontext);
    if (!context->started) {
        RAISE(context->provider, kNotStarted, "final with no message started");
        return 0;
    }
    if (out == nullptr || out_size < kBytes) {
        RAISE(context->provider, kShortOutput, "%zu bytes for a %zu-byte digest",
              out == nullptr ? 0 : out_size, kBytes);
        return 0;
    }
    tarvelix_final(&context->state, out);
    context->started = false;
    *out_length = kBytes;
    return 1;
}

template <int Bits>
int digest(void* provctx, const unsigned char* in, std::size_t length, unsigned char* out,
           std::size_t* out_length, std::size_t out_size) {
    constexpr std::size_t kBytes = TARVELIX_DIGEST_BYTES(Bits);
    const auto* provider = static_cast<const Provider*>(provctx);
    if (out == nullptr || out_size < kBytes) {
        RAISE(provider, kShortOutput, "%zu bytes for a %zu-byte digest",
              out == nullptr ? 0 : out_size, kBytes);
        return 0;
    }
    if (in == nullptr && length != 0) {
        RAISE(provider, kNullInput, "%zu bytes", length);
        return 0;
    }
    if (tarvelix_hash(Bits, in, std::uint64_t{length} * 8, out) != TARVELIX_SUCCESS) return 0;
    *out_length = kBytes;
    return 1;
}

// The block is as long as the digest; Tarvelix-1 has a fixed output.
template <int Bits>
int get_digest_params(OSSL_PARAM params[]) {
    for (OSSL_PARAM* param = params; param != nullptr && param->key != nullptr; ++param) {
        bool ok = true;
        if (key_is(param, OSSL_DIGEST_PARAM_SIZE) || key_is(param, OSSL_DIGEST_PARAM_BLOCK_SIZE))
            ok = answer_integer(param, TARVELIX_DIGEST_BYTES(Bits));
        else if (key_is(param, OSSL_DIGEST_PARAM_XOF))
            ok = answer_integer(param, 0);
        if (!ok) return 0;
    }
    return 1;
}

const OSSL_PARAM kDigestParams[] = {
    describe(OSSL_DIGEST_PARAM_BLOCK_SIZE, OSSL_PARAM_UNSIGNED_INTEGER),
    describe(OSSL_DIGEST_PARAM_SIZE, OSSL_PARAM_UNSIGNED_INTEGER),
    describe(OSSL_DIGEST_PARAM_XOF, OSSL_PARAM_INTEGER),
    describe(nullptr, 0),
};

const OSSL_PARAM* gettable_digest_params(void*) {
    return kDigestParams;
}

template <typename Function>
OSSL_DISPATCH entry(int id, Function* function) {
    return OSSL_DISPATCH{id, reinterpret_cast<void (*)(void)>(function)};
}

template <int Bits>
const OSSL_DISPATCH kDigestFunctions[] = {
    entry(OSSL_FUNC_DIGEST_NEWCTX, new_context),
    entry(OSSL_FUNC_DIGEST_FREECTX, free_context),
    entry(OSSL_FUNC_DIGEST_DUPCTX, dup_context),
    entry(OSSL_FUNC_DIGEST_INIT, init<Bits>),
    entry(OSSL_FUNC_DIGEST_UPDATE, update),
    entry(OSSL_FUNC_DIGEST_FINAL, final<Bits>),
    entry(OSSL_FUNC_DIGEST_DIGEST, digest<Bits>),
    entry(OSSL_FUNC_DIGEST_GET_PARAMS, get_digest_params<Bits>),
    entry(OSSL_FUNC_DIGEST_GETTABLE_PARAMS, gettable_digest_params),
    OSSL_DISPATCH{0, nullptr},
};

// ---------------------------------------------------------------------------------------------
// The algorithm table: the names tarvelixsum --tag prints (OpenSSL matches them in any case).

constexpr const char* kProperties = "provider=tarvelix";

const OSSL_ALGORITHM kDigests[] = {
    {"TARVELIX-224", kProperties, kDigestFunctions<224>, "Tarvelix-1, 224 bits (not secure)"},
    {"TARVELIX-256", kProperties, kDigestFunctions<256>, "Tarvelix-1, 256 bits (not secure)"},
    {"TARVELIX-384", kProperties, kDigestFunctions<384>, "Tarvelix-1, 384 bits (not secure)"},
    {"TARVELIX-512", kProperties, kDigestFunctions<512>, "Tarvelix-1, 512 bits (not secure)"},
    {nullptr, nullptr, nullptr, nullptr},
};

// ---------------------------------------------------------------------------------------------
// The provider itself

const OSSL_PARAM kProviderParams[] = {
    describe(OSSL_PROV_PARAM_NAME, OSSL_PARAM_UTF8_PTR),
    describe(OSSL_PROV_PARAM_VERSION, OSSL_PARAM_UTF8_PTR),
    describe(OSSL_PROV_PARAM_BUILDINFO, OSSL_PARAM_UTF8_PTR),
    describe(OSSL_PROV_PARAM_STATUS, OSSL_PARAM_INTEGER),
    describe(nullptr, 0),
};

const OSSL_PARAM* gettable_provider_params(void*) {
    return kProviderParams;
}

int get_provider_params(void*, OSSL_PARAM params[]) {
    for (OSSL_PARAM* param = params; param != nullptr && param->key != nullptr; ++param) {
        bool ok = true;
        if (key_is(param, OSSL_PROV_PARAM_NAME))
            ok = answer_text(param, "Tarvelix provider (Tarvelix-1, not secure)");
        else if (key_is(param, OSSL_PROV_PARAM_VERSION))
            ok = answer_text(param, TARVELIX_PROVIDER_VERSION);
        else if (key_is(param, OSSL_PROV_PARAM_BUILDINFO))
            ok = answer_text(param, "tarvelix " TARVELIX_PROVIDER_VERSION);
        else if (key_is(param, OSSL_PROV_PARAM_STATUS))
            ok = answer_integer(param, 1);
        if (!ok) return 0;
    }
    return 1;
}

const OSSL_ALGORITHM* query_operation(void*, int operation, int* no_cache) {
    *no_cache = 0;
    return operation == OSSL_OP_DIGEST ? kDigests : nullptr;
}

const OSSL_ITEM* get_reason_strings(void*) {
    return kReasonStrings;
}

void teardown(void* provctx) {
    std::free(provctx);
}

const OSSL_DISPATCH kProviderFunctions[] = {
    entry(OSSL_FUNC_PROVIDER_TEARDOWN, teardown),
    entry(OSSL_FUNC_PROVIDER_GETTABLE_PARAMS, gettable_provider_params),
    entry(OSSL_FUNC_PROVIDER_GET_PARAMS, get_provider_params),
    entry(OSSL_FUNC_PROVIDER_QUERY_OPERATION, query_operation),
    entry(OSSL_FUNC_PROVIDER_GET_REASON_STRINGS, get_reason_strings),
    OSSL_DISPATCH{0, nullptr},
};

}  // namespace

// Called by the core once for each library context that loads the module: keeps the core's
// error functions in a provider context of its own (so nothing is shared between loads) and
// hands back the provider's functions.
extern "C" __attribute__((visibility("default"))) int OSSL_provider_init(
    const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH* in, const OSSL_DISPATCH** out,
    void** provctx) {
    auto* provider = static_cast<Provider*>(std::calloc(1, sizeof(Provider)));
    if (provider == nullptr) return 0;
    provider->handle = handle;
    for (const OSSL_DISPATCH* function = in; function != nullptr && function->function_id != 0;
         ++function) {
        switch (function->function_id) {
            case OSSL_FUNC_CORE_NEW_ERROR:
                provider->new_error = OSSL_FUNC_core_new_error(function);
                break;
            case OSSL_FUNC_CORE_SET_ERROR_DEBUG:
                provider->set_error_debug = OSSL_FUNC_core_set_error_debug(function);
                break;
            case OSSL_FUNC_CORE_VSET_ERROR:
                provider->vset_error = OSSL_FUNC_core_vset_error(function);
                break;
            default:
                break;
        }
    }
    *out = kProviderFunctions;
    *provctx = provider;
    return 1;
}
