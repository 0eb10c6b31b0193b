// SPDX-License-Identifier: MIT
// Hashes the known-answer messages through the installed library with each C++ entry point and
// prints each digest once, in upper-case hexadecimal, when they all agree.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "tarvelix.h"

int main() {
    for (const std::string_view message : {"abc", ""})
        for (const int bits : {224, 256, 384, 512}) {
            const tarvelix::Digest one_shot = tarvelix::hash(bits, message);

            tarvelix::Hasher hasher(bits);
            for (const char c : message)
                hasher.update(&c, 1);

            tarvelix::HashState state;
            std::uint8_t digest[TARVELIX_MAX_DIGEST_BYTES];
            if (tarvelix::Init(&state, bits) != tarvelix::HASH_SUCCESS ||
                tarvelix::Update(&state, reinterpret_cast<const std::uint8_t*>(message.data()),
                                 static_cast<std::uint32_t>(message.size() * 8)) !=
                    tarvelix::HASH_SUCCESS ||
                tarvelix::Final(&state, digest) != tarvelix::HASH_SUCCESS)
                return 1;

            if (hasher.finalize() != one_shot ||
                !std::equal(one_shot.bytes().begin(), one_shot.bytes().end(), digest))
                return 1;
            std::printf("%s\n", one_shot.hex(tarvelix::HexCase::upper).c_str());
        }
    return 0;
}
