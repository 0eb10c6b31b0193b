// SPDX-License-Identifier: MIT
// TARVELIX_POSIX_ONLY(reason) opens a test of what only POSIX systems have (signals, FIFOs,
// /dev, a shell, ulimit): Windows skips it with the reason it cannot be done there.
#pragma once

#include <gtest/gtest.h>

#if defined(_WIN32)
#define TARVELIX_POSIX_ONLY(reason) GTEST_SKIP() << "Windows: " << (reason)
#else
#define TARVELIX_POSIX_ONLY(reason) static_cast<void>(0)
#endif
