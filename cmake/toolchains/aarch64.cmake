# SPDX-License-Identifier: MIT
# 64-bit Arm, little-endian, run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(tarvelix_triplet aarch64-linux-gnu)
set(tarvelix_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
