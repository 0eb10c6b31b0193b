# SPDX-License-Identifier: MIT
# 64-bit Windows with Debian's mingw-w64 (the posix thread model, for std::thread), its programs
# run under wine. The GCC runtime is linked into every program and into the DLL, so that they run
# on a Windows machine, and under a plain wine, with nothing beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(tarvelix_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${tarvelix_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${tarvelix_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${tarvelix_triplet}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${tarvelix_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages also from the prefixes a user names (an installed tarvelix, say).
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# -static takes the static archive of every library that has one: libgcc, libstdc++ and
# winpthread (which libstdc++'s threads call); the system's DLLs are reached through their import
# libraries as always.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

find_program(tarvelix_wine wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
