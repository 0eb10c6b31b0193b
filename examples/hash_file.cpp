// SPDX-License-Identifier: MIT
// Prints the Tarvelix-1 digest of a file in lower-case hexadecimal, reading it in pieces.
// Usage: hash_file FILE [BITS]   (BITS: 224, 256, 384 or 512; 256 when left out)
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <vector>

#include "tarvelix.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: hash_file FILE [BITS]\n";
        return 2;
    }
    try {
        tarvelix::Hasher hasher(argc == 3 ? std::atoi(argv[2]) : 256);
        std::ifstream file(argv[1], std::ios::binary);
        if (!file) {
            std::cerr << "hash_file: cannot open " << argv[1] << "\n";
            return 1;
        }
        std::vector<char> piece(64 * 1024);
        while (file.read(piece.data(), static_cast<std::streamsize>(piece.size())) ||
               file.gcount() > 0)
            hasher.update(piece.data(), static_cast<std::size_t>(file.gcount()));
        if (file.bad()) {
            std::cerr << "hash_file: cannot read " << argv[1] << "\n";
            return 1;
        }
        std::cout << hasher.finalize().hex() << "\n";
        return std::cout.flush() ? 0 : 1;
    } catch (const std::exception& error) {  // a length the hash does not have
        std::cerr << "hash_file: " << error.what() << "\n";
        return 2;
    }
}
