// SPDX-License-Identifier: MIT
// The hashing that the known-answer sets need: one message of any bit length, a text repeated
// many times, and the Monte Carlo chain.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "hex.h"
#include "tarvelix.h"

namespace tarvelix::kat {

// Upper-case hex, as the answer files write messages and digests.
inline std::string hex_text(std::span<const std::uint8_t> bytes) {
    return to_hex(bytes, HexCase::upper);
}

// The backend every digest here is computed with: "reference" in the cross-checking build,
// otherwise the core's own choice.
std::string_view backend_name();

// The digest of the first bits of message; ceil(bits / 8) bytes are read.
Digest digest_bits(int hashbitlen, std::span<const std::uint8_t> message, std::uint64_t bits);

// The digest of text repeated repeat times.
Digest digest_repeated(int hashbitlen, std::string_view text, std::uint64_t repeat);

constexpr std::size_t kMonteCarloBytes = 128;
constexpr int kMonteCarloIterations = 1000;

// From Msg = seed, each checkpoint runs 1000 iterations of: MD = digest of all 1024 bits of
// Msg; Msg = the first 128 bytes of MD followed by the old Msg. The chain carries on from one
// checkpoint to the next, whatever the digest length asked for.
class MonteCarlo {
  public:
    explicit MonteCarlo(std::span<const std::uint8_t, kMonteCarloBytes> seed);
    Digest next_checkpoint(int hashbitlen);

  private:
    std::array<std::uint8_t, kMonteCarloBytes> msg_;
};

}  // namespace tarvelix::kat
