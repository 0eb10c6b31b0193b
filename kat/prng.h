// SPDX-License-Identifier: MIT
// The pseudo-random generator of the known-answer messages: splitmix64, written out in the
// header of every file that uses it so that a reader can rebuild the messages from the file.
#pragma once

#include <cstdint>
#include <span>

namespace tarvelix::kat {

class SplitMix64 {
  public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        state_ += 0x9E3779B97F4A7C15u;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }

  private:
    std::uint64_t state_;
};

// The generator's outputs as one stream of bytes, each output most significant byte first.
class ByteStream {
  public:
    explicit ByteStream(std::uint64_t seed) : generator_(seed) {}

    void fill(std::span<std::uint8_t> out) {
        for (std::uint8_t& byte : out) {
            if (left_ == 0) {
                word_ = generator_.next();
                left_ = 8;
            }
            --left_;
            byte = static_cast<std::uint8_t>(word_ >> (8 * left_));
        }
    }

  private:
    SplitMix64 generator_;
    std::uint64_t word_ = 0;
    int left_ = 0;  // bytes of word_ not yet handed out
};

// Seeds are eight ASCII characters read as a big-endian number, so the header can name them.
constexpr std::uint64_t seed_of(const char (&name)[9]) {
    std::uint64_t seed = 0;
    for (int i = 0; i < 8; ++i)
        seed = seed << 8 | static_cast<std::uint8_t>(name[i]);
    return seed;
}

}  // namespace tarvelix::kat
