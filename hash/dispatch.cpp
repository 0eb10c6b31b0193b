// Chooses the compress_blocks backend for this processor.
#include "tarvelix_internal.h"

namespace tarvelix {

namespace {

constexpr Backend kBackends[] = {
    {"reference", compress_blocks_reference},
};

}  // namespace

std::span<const Backend> available_backends() {
    return kBackends;
}

void compress_blocks(HashState* state, const std::uint8_t* data, std::size_t block_count) {
    available_backends().back().compress_blocks(state, data, block_count);
}

}  // namespace tarvelix
