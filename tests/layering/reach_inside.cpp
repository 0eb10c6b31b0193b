// SPDX-License-Identifier: MIT
// A program that reaches into the core: it compiles only with the internal library's include
// folders, never with those of tarvelix::tarvelix.
#include "tarvelix.h"
#include "tarvelix_internal.h"

int main() {
    return tarvelix::available_backends().empty() ? 1 : 0;
}
