// Hashes "abc" through the installed library and prints the 256-bit digest.
#include <cstdio>

#include "tarvelix.h"

int main() {
    const std::uint8_t message[] = {'a', 'b', 'c'};
    tarvelix::HashState state;
    std::uint8_t digest[32];
    if (tarvelix::Init(&state, 256) != tarvelix::HASH_SUCCESS ||
        tarvelix::Update(&state, message, 24) != tarvelix::HASH_SUCCESS ||
        tarvelix::Final(&state, digest) != tarvelix::HASH_SUCCESS)
        return 1;
    for (const std::uint8_t byte : digest)
        std::printf("%02X", byte);
    std::printf("\n");
    return 0;
}
