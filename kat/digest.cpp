// SPDX-License-Identifier: MIT
// The hashing of the known-answer sets, through the core's API or, in the cross-checking build
// (TARVELIX_KAT_REFERENCE_BACKEND), through its plain reference transcription.
#include "digest.h"

#include <algorithm>
#include <cstring>
#include <memory>

#if defined(TARVELIX_KAT_REFERENCE_BACKEND)
#include "tarvelix_internal.h"
#else
#include "tarvelix.h"
#endif

namespace tarvelix::kat {

namespace {

#if defined(TARVELIX_KAT_REFERENCE_BACKEND)
HashReturn update(HashState* state, const std::uint8_t* data, std::uint32_t bits) {
    return update_with(available_backends().front(), state, data, bits);
}
HashReturn final(HashState* state, std::uint8_t* digest) {
    return final_with(available_backends().front(), state, digest);
}
#else
HashReturn update(HashState* state, const std::uint8_t* data, std::uint32_t bits) {
    return Update(state, data, bits);
}
HashReturn final(HashState* state, std::uint8_t* digest) {
    return Final(state, digest);
}
#endif

// One Update passes fewer than 2^32 bits; pieces of this many bytes stay well below that.
constexpr std::uint64_t kPieceBytes = std::uint64_t{256} << 20;
// The repeated text is hashed from a buffer of whole copies of it. Buffers from 64 KiB to
// 64 MiB hash 1 GiB equally fast (0.87-0.90 s); this one is large enough that the calls cost
// nothing beside the compression, and small enough to stay in the processor's cache.
constexpr std::uint64_t kRepeatBufferBytes = std::uint64_t{1} << 20;

class Hash {
  public:
    explicit Hash(int hashbitlen) : bytes_(static_cast<std::size_t>(hashbitlen / 8)) {
        Init(&state_, hashbitlen);
    }
    // Whole bytes, in pieces that one Update can take.
    void add_bytes(const std::uint8_t* data, std::uint64_t count) {
        while (count > 0) {
            const std::uint64_t piece = std::min(count, kPieceBytes);
            update(&state_, data, static_cast<std::uint32_t>(piece * 8));
            data += piece;
            count -= piece;
        }
    }
    // The last call: fewer than 8 bits from the high end of *data.
    void add_tail_bits(const std::uint8_t* data, std::uint32_t bits) {
        update(&state_, data, bits);
    }
    Digest finish() {
        std::uint8_t digest[TARVELIX_MAX_DIGEST_BYTES];
        final(&state_, digest);
        return Digest(std::span(digest).first(bytes_));
    }

  private:
    HashState state_;
    std::size_t bytes_;
};

}  // namespace

std::string_view backend_name() {
#if defined(TARVELIX_KAT_REFERENCE_BACKEND)
    return available_backends().front().name;
#else
    return "default";
#endif
}

Digest digest_bits(int hashbitlen, std::span<const std::uint8_t> message, std::uint64_t bits) {
    Hash hash(hashbitlen);
    hash.add_bytes(message.data(), bits / 8);
    if (bits % 8 != 0)
        hash.add_tail_bits(message.data() + bits / 8, static_cast<std::uint32_t>(bits % 8));
    return hash.finish();
}

Digest digest_repeated(int hashbitlen, std::string_view text, std::uint64_t repeat) {
    Hash hash(hashbitlen);
    if (text.empty() || repeat == 0) return hash.finish();
    // Whole copies of the text, so that the message goes in as large Updates and runs at the
    // core's full speed.
    const std::uint64_t copies =
        std::min(repeat, std::max<std::uint64_t>(1, kRepeatBufferBytes / text.size()));
    const std::size_t buffer_bytes = static_cast<std::size_t>(copies) * text.size();
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[buffer_bytes]);
    for (std::uint64_t i = 0; i < copies; ++i)
        std::memcpy(buffer.get() + i * text.size(), text.data(), text.size());
    for (std::uint64_t left = repeat; left > 0;) {
        const std::uint64_t now = std::min(left, copies);
        hash.add_bytes(buffer.get(), now * text.size());
        left -= now;
    }
    return hash.finish();
}

MonteCarlo::MonteCarlo(std::span<const std::uint8_t, kMonteCarloBytes> seed) {
    std::ranges::copy(seed, msg_.begin());
}

Digest MonteCarlo::next_checkpoint(int hashbitlen) {
    Digest md;
    for (int i = 0; i < kMonteCarloIterations; ++i) {
        md = digest_bits(hashbitlen, msg_, kMonteCarloBytes * 8);
        const std::size_t length = md.size();
        std::memmove(msg_.data() + length, msg_.data(), kMonteCarloBytes - length);
        std::memcpy(msg_.data(), md.bytes().data(), length);
    }
    return md;
}

}  // namespace tarvelix::kat
