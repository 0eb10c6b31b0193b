// SPDX-License-Identifier: MIT
// Hashing many files at once in lanes gives what one chain gives: thousands of files of random
// sizes, every digest length, hash and check modes, against digests made here one file at a time
// with Init, Update and Final.
#include <algorithm>

#include "test_helpers_internal.h"

namespace tarvelix::testing {
namespace {

std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(),
                           [](char c) { return c >= 'A' && c <= 'F' ? c + 32 : c; });
    return text;
}

struct Tree {
    std::vector<std::string> names;
    std::vector<std::vector<std::uint8_t>> contents;
};

// Every length from 0 to 1100 bytes (each block boundary of each digest length, the pieces of
// the pending bytes), then sizes up to a few MiB, shuffled so that short and long files share
// rounds; one file is large enough to go on its own chain.
Tree make_tree(const TempDir& dir) {
    std::mt19937 rng(13);
    std::vector<std::size_t> sizes;
    for (std::size_t n = 0; n <= 1100; ++n)
        sizes.push_back(n);
    for (int i = 0; i < 1500; ++i)
        sizes.push_back(rng() % (256 << 10));
    for (int i = 0; i < 60; ++i)
        sizes.push_back((256 << 10) + rng() % (3 << 20));
    for (const std::size_t block_edge : {65535u, 65536u, 65537u, 131072u})  // the pieces read
        sizes.push_back(block_edge);
    sizes.push_back((17 << 20) + 3);
    std::shuffle(sizes.begin(), sizes.end(), rng);
    Tree tree;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::string name = "f";
        name += std::to_string(i);
        tree.contents.push_back(random_bytes(rng, sizes[i]));
        dir.write(name, std::string(tree.contents.back().begin(), tree.contents.back().end()));
        tree.names.push_back(name);
    }
    return tree;
}

TEST(TarvelixsumLanes, SameDigestsAsOneChainInBothModes) {
    const TempDir dir;
    const Tree tree = make_tree(dir);
    for (const int bits : kDigestLengths) {
        SCOPED_TRACE(bits);
        std::string expected;
        for (std::size_t i = 0; i < tree.names.size(); ++i) {
            const auto& bytes = tree.contents[i];
            expected +=
                lower(digest_hex(bits, bytes, static_cast<std::uint32_t>(bytes.size() * 8)));
            expected += kDefaultSeparator + tree.names[i] + "\n";
        }
        dir.write("list", expected);
        for (const char* jobs : {"1", "8"}) {
            std::vector<std::string> argv = {TARVELIXSUM_PATH, "-j", jobs, "-l",
                                             std::to_string(bits)};
            argv.insert(argv.end(), tree.names.begin(), tree.names.end());
            const RunResult hashed = run(argv, dir.path());
            EXPECT_EQ(hashed.status, 0) << jobs;
            EXPECT_EQ(hashed.out, expected) << jobs;
            const RunResult checked =
                run({TARVELIXSUM_PATH, "-j", jobs, "-c", "--quiet", "list"}, dir.path());
            EXPECT_EQ(checked.status, 0) << jobs;
            EXPECT_EQ(checked.out, "") << jobs;
            EXPECT_EQ(checked.err, "") << jobs;
        }
    }
}

}  // namespace
}  // namespace tarvelix::testing
