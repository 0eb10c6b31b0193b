// SPDX-License-Identifier: MIT
// The C interface: the operations of the core on the same record, with a 64-bit bit count.
#include "tarvelix.h"
#include "tarvelix_internal.h"

namespace {

// Only the last piece of a call can end inside a byte.
constexpr std::uint64_t kPieceBits = 8 * std::uint64_t{tarvelix::kPieceBytes};

}  // namespace

int tarvelix_init(tarvelix_state* state, int hashbitlen) {
    return tarvelix::Init(state, hashbitlen);
}

int tarvelix_update(tarvelix_state* state, const uint8_t* data, uint64_t databitlen) {
    // Only the first piece can be refused (an unusable record, null data, or bits after a
    // partial byte), and a refused Update changes nothing, so the call as a whole is taken or
    // refused.
    do {
        const auto piece =
            static_cast<std::uint32_t>(databitlen < kPieceBits ? databitlen : kPieceBits);
        if (const int rc = tarvelix::Update(state, data, piece); rc != TARVELIX_SUCCESS) return rc;
        data += piece / 8;
        databitlen -= piece;
    } while (databitlen > 0);
    return TARVELIX_SUCCESS;
}

int tarvelix_final(tarvelix_state* state, uint8_t* hashval) {
    return tarvelix::Final(state, hashval);
}

void tarvelix_hex(const uint8_t* bytes, size_t size, char* text, int upper) {
    const char* digits = upper != 0 ? "0123456789ABCDEF" : "0123456789abcdef";
    for (size_t i = 0; i < size; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0xF];
    }
    text[2 * size] = '\0';
}

int tarvelix_hash(int hashbitlen, const uint8_t* data, uint64_t databitlen, uint8_t* hashval) {
    tarvelix_state state;
    if (const int rc = tarvelix_init(&state, hashbitlen); rc != TARVELIX_SUCCESS) return rc;
    if (const int rc = tarvelix_update(&state, data, databitlen); rc != TARVELIX_SUCCESS) return rc;
    return tarvelix_final(&state, hashval);
}
