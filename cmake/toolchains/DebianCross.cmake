# SPDX-License-Identifier: MIT
# Shared by the toolchain files beside it: Debian's cross compiler for one target, the target's
# libraries from its multiarch folders, and, for targets this machine cannot run, qemu-user as
# the emulator through which CTest, test discovery and the test helpers start every target
# program. The including file sets tarvelix_triplet (the compiler's prefix), tarvelix_multiarch
# (Debian's folder name, when it differs), CMAKE_SYSTEM_PROCESSOR and, for emulated targets,
# tarvelix_qemu.
set(CMAKE_SYSTEM_NAME Linux)
if(NOT DEFINED tarvelix_multiarch)
  set(tarvelix_multiarch ${tarvelix_triplet})
endif()
set(CMAKE_C_COMPILER ${tarvelix_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${tarvelix_triplet}-g++)

# Libraries and packages (GoogleTest) are looked up in the target's multiarch folders
# (/usr/lib/<multiarch>), never the host's.
set(CMAKE_LIBRARY_ARCHITECTURE ${tarvelix_multiarch})

if(DEFINED tarvelix_qemu)
  find_program(tarvelix_qemu_path ${tarvelix_qemu} REQUIRED)
  # -L: the target's own dynamic loader and C++ library, from the cross toolchain's folder.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${tarvelix_qemu_path} -L /usr/${tarvelix_triplet})
endif()
