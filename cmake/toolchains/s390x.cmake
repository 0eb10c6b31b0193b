# SPDX-License-Identifier: MIT
# IBM Z: 64-bit, big-endian, run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(tarvelix_triplet s390x-linux-gnu)
set(tarvelix_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
