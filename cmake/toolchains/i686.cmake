# SPDX-License-Identifier: MIT
# 32-bit x86. An x86-64 kernel runs it natively, so there is no emulator and valgrind may
# check it.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(tarvelix_triplet i686-linux-gnu)
set(tarvelix_multiarch i386-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
