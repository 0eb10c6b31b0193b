# SPDX-License-Identifier: MIT
# 32-bit Arm (ARMv7, hard float), run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(tarvelix_triplet arm-linux-gnueabihf)
set(tarvelix_qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
