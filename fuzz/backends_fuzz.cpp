// Fuzz target: a message with a random digest length and random whole-byte splits, fed through
// Update and Final and straight to every compress backend, must leave the same records and give
// the same digest as a plain model of the hash written here from MixWord alone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tarvelix_internal.h"

namespace {

using tarvelix::HashState;

constexpr int kLengths[] = {224, 256, 384, 512};

// A mismatch must end the process so that libFuzzer keeps the input that caused it.
void require(bool ok, const char* what, const char* backend = "") {
    if (ok) return;
    std::fprintf(stderr, "backends fuzz: %s differs %s\n", what, backend);
    std::abort();
}

// Equal in what a computation of this digest length reads: the first L bytes of block, the
// valid bytes of pending, n outwords, n + 1 chainwords, the bit count and pendingbits.
void require_same_record(const HashState& a, const HashState& b, const char* backend) {
    require(a.hashbitlen == b.hashbitlen, "hashbitlen", backend);
    const auto length_bytes = static_cast<std::size_t>(a.hashbitlen / 8);
    const std::size_t n = length_bytes / 4;
    require(a.pendingbits == b.pendingbits, "pendingbits", backend);
    require(std::memcmp(a.pending, b.pending, (a.pendingbits + 7) / 8) == 0, "pending", backend);
    require(std::memcmp(a.block, b.block, length_bytes) == 0, "block", backend);
    require(std::memcmp(a.lengthcount, b.lengthcount, sizeof a.lengthcount) == 0, "lengthcount",
            backend);
    require(std::equal(a.outwords, a.outwords + n, b.outwords), "outwords", backend);
    require(std::equal(a.chainwords, a.chainwords + n + 1, b.chainwords), "chainwords", backend);
}

// The hash as plainly as it can be put: a chain of MixWord over the message words, block after
// block, then the padded rest, the length block and five rounds that compress the output twice.
struct Model {
    std::size_t length_bytes;
    std::uint32_t chain = 0;
    std::uint32_t out[16] = {};

    void compress(const std::uint8_t* block) {
        for (std::size_t i = 0; i < length_bytes / 4; ++i)
            out[i] = chain = tarvelix::MixWord(tarvelix::load32_be(block + 4 * i) ^ chain);
    }

    void absorb_blocks(const std::uint8_t* data, std::size_t block_count) {
        for (std::size_t b = 0; b < block_count; ++b)
            compress(data + b * length_bytes);
    }

    // message holds bits bits, high bits first; bits beyond them in its last byte are ignored.
    void digest(const std::uint8_t* message, std::uint64_t bits, std::uint8_t* digest_out) {
        const std::uint64_t block_bits = 8 * length_bytes;
        const std::size_t whole = static_cast<std::size_t>(bits / block_bits);
        absorb_blocks(message, whole);
        const auto rest = static_cast<std::size_t>(bits % block_bits);
        std::uint8_t block[64] = {};
        // A message that ended on a block boundary is whole already, unless nothing has been
        // compressed yet (the output word is still zero).
        if (rest != 0 || out[0] == 0) {
            std::memcpy(block, message + whole * length_bytes, (rest + 7) / 8);
            if (rest % 8 != 0)
                block[rest / 8] =
                    static_cast<std::uint8_t>(block[rest / 8] & (0xFF00u >> (rest % 8)));
            block[rest / 8] = static_cast<std::uint8_t>(block[rest / 8] | (0x80u >> (rest % 8)));
            compress(block);
        }
        std::memset(block, 0, sizeof block);
        for (std::size_t i = 0; i < 8; ++i)
            block[length_bytes - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
        compress(block);
        for (int round = 0; round < 5; ++round) {
            for (std::size_t i = 0; i < length_bytes / 4; ++i)
                tarvelix::store32_be(block + 4 * i, out[i]);
            compress(block);
            compress(block);
        }
        for (std::size_t i = 0; i < length_bytes / 4; ++i)
            tarvelix::store32_be(digest_out + 4 * i, out[i]);
    }
};

// Reads the input's fields from its front; whatever is left is the message.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::uint8_t byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
};

HashState fresh(int hashbitlen) {
    HashState state;
    // Junk in the unused parts must not matter to any path.
    std::memset(&state, 0xA5, sizeof state);
    require(tarvelix::Init(&state, hashbitlen) == tarvelix::HASH_SUCCESS, "Init");
    return state;
}

void update(HashState& state, const std::uint8_t* data, std::uint32_t bits) {
    require(tarvelix::Update(&state, data, bits) == tarvelix::HASH_SUCCESS, "Update result");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    const std::uint8_t shape = in.byte();
    const int hashbitlen = kLengths[shape & 3];
    std::uint32_t last_bits = (shape >> 2) & 7;  // bits of a partial last byte, 0 for none
    std::size_t cut_count = shape >> 5;
    const std::uint8_t backend_split = in.byte();
    std::vector<std::uint16_t> raw_cuts;
    for (std::size_t i = 0; i < cut_count; ++i)
        raw_cuts.push_back(static_cast<std::uint16_t>(in.byte() << 8 | in.byte()));

    const std::vector<std::uint8_t> message(in.data, in.data + in.size);
    const std::uint8_t nothing = 0;
    const std::uint8_t* msg = message.empty() ? &nothing : message.data();
    if (message.empty()) last_bits = 0;
    const std::uint32_t drop = last_bits == 0 ? 0 : 8 - last_bits;
    const auto bits = static_cast<std::uint32_t>(8 * message.size() - drop);

    // Whole-byte calls at the cuts; the last call carries the partial byte, so no cut may
    // fall after it.
    const std::size_t cut_range = message.size() + (drop == 0 ? 1 : 0);
    std::vector<std::size_t> cuts;
    for (const std::uint16_t raw : raw_cuts)
        cuts.push_back(cut_range == 0 ? 0 : raw % cut_range);
    std::sort(cuts.begin(), cuts.end());

    HashState split = fresh(hashbitlen);
    std::size_t at = 0;
    for (const std::size_t cut : cuts) {
        update(split, msg + at, static_cast<std::uint32_t>(8 * (cut - at)));
        at = cut;
    }
    update(split, msg + at, static_cast<std::uint32_t>(8 * (message.size() - at) - drop));

    HashState once = fresh(hashbitlen);
    update(once, msg, bits);
    require_same_record(split, once, "(split against one call)");

    Model model{static_cast<std::size_t>(hashbitlen / 8)};
    const std::size_t length_bytes = model.length_bytes;
    const std::size_t n = length_bytes / 4;
    const std::size_t block_count = bits / static_cast<std::uint32_t>(hashbitlen);
    const std::uint32_t rest = bits % static_cast<std::uint32_t>(hashbitlen);
    std::uint8_t expected[64];
    model.digest(msg, bits, expected);

    std::uint8_t digest[64];
    require(tarvelix::Final(&split, digest) == tarvelix::HASH_SUCCESS, "Final result");
    require(std::memcmp(digest, expected, length_bytes) == 0, "digest", "(Update and Final)");

    // Each backend in two calls, so the second starts from a chain the first one left.
    Model chain_only{length_bytes};
    chain_only.absorb_blocks(msg, block_count);
    const std::size_t first = backend_split % (block_count + 1);
    for (const tarvelix::Backend& backend : tarvelix::available_backends()) {
        HashState direct = fresh(hashbitlen);
        backend.compress_blocks(&direct, msg, first);
        backend.compress_blocks(&direct, msg + first * length_bytes, block_count - first);
        require(std::equal(direct.outwords, direct.outwords + n, chain_only.out), "outwords",
                backend.name);
        require(direct.chainwords[0] == chain_only.chain, "chain word", backend.name);

        // What is left over waits in pending, as Update would leave it.
        tarvelix::CopyBits(direct.pending, 0, msg + block_count * length_bytes, rest);
        direct.pendingbits = rest;
        tarvelix::AddLength(direct.lengthcount, bits);
        require_same_record(direct, once, backend.name);

        require(tarvelix::Final(&direct, digest) == tarvelix::HASH_SUCCESS, "Final result");
        require(std::memcmp(digest, expected, length_bytes) == 0, "digest", backend.name);
    }
    return 0;
}
