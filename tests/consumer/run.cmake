# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix and builds a program against it as an outside project
# would, then checks the digests it prints against expected.txt.
#   MODE=cmake:     the C++ project here, through find_package(tarvelix); also checks that the
#                   programs and man pages were installed and that the installed programs run.
#   MODE=pkgconfig: main.c, compiled by C_COMPILER with `pkg-config --cflags --libs tarvelix`.
# Run as: cmake -DMODE=... -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -P run.cmake
# GENERATOR and MAKE_PROGRAM are the including build's: CMake's own default generator (Unix
# Makefiles) needs make, which a machine set up for this tree need not have.
# A cross build also passes TOOLCHAIN_FILE and EMULATOR (its items joined by "|"): the consumers
# are built with the target's compilers and every program of the target runs through it.
# A Windows build also passes WINDOWS=1: programs end in .exe and a consumer finds the DLL
# beside itself, as a Windows user places it.
file(REMOVE_RECURSE ${WORK_DIR})
function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()
function(expect_output what expected)
  if(NOT step_output STREQUAL expected)
    message(FATAL_ERROR "${what} printed\n${step_output}\nexpected\n${expected}")
  endif()
endfunction()

set(toolchain "")
if(TOOLCHAIN_FILE)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()
string(REPLACE "|" ";" emulator "${EMULATOR}")
set(exe "")
if(WINDOWS)
  set(exe .exe)
endif()
# Windows finds a program's DLLs in its own folder first.
function(place_dll folder)
  if(WINDOWS)
    file(GLOB dlls ${prefix}/bin/*.dll)
    file(COPY ${dlls} DESTINATION ${folder})
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
file(READ ${SOURCE_DIR}/expected.txt expected)
# Where GNUInstallDirs put the library: lib, lib64 or a multiarch folder.
file(GLOB_RECURSE pc_file ${prefix}/*/tarvelix.pc)
if(NOT pc_file)
  message(FATAL_ERROR "no tarvelix.pc installed under ${prefix}")
endif()
get_filename_component(pc_dir ${pc_file} DIRECTORY)
get_filename_component(lib_dir ${pc_dir} DIRECTORY)

if(MODE STREQUAL "cmake")
  set(generator "")
  if(GENERATOR)
    set(generator -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
  endif()
  step(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build ${generator}
    -DCMAKE_PREFIX_PATH=${prefix}
    ${toolchain} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_CXX_FLAGS=${CXX_FLAGS}
    -DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS})
  step(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
  place_dll(${WORK_DIR}/build)
  step(${emulator} ${WORK_DIR}/build/consumer${exe})
  expect_output("the C++ consumer" "${expected}")

  set(installed bin/Tarvelix-1${exe} bin/vecwriter${exe} include/tarvelix.h
    share/man/man1/Tarvelix-1.1 share/man/man1/vecwriter.1)
  if(NOT WINDOWS_WITHOUT_SUM)
    list(APPEND installed bin/tarvelixsum${exe} share/man/man1/tarvelixsum.1)
  endif()
  foreach(file IN LISTS installed)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "${file} was not installed")
    endif()
  endforeach()
  if(EXISTS ${prefix}/include/tarvelix_internal.h)
    message(FATAL_ERROR "the internal header was installed")
  endif()
  # The installed programs find the installed library, shared or not, with no help.
  file(WRITE ${WORK_DIR}/abc.txt "abc")
  step(${emulator} ${prefix}/bin/Tarvelix-1${exe} 256 ${WORK_DIR}/abc.txt)
  string(REPLACE "\r\n" "\n" step_output "${step_output}")  # text mode on Windows
  expect_output("Tarvelix-1"
    "Hash Value = 99C9B9744FC81C819B0A1813CD8940FED69DB5B14CFA07F0BA591DFC3C02E872\n")
  if(NOT WINDOWS_WITHOUT_SUM)
    step(${emulator} ${prefix}/bin/tarvelixsum${exe} --no-names -l 224 ${WORK_DIR}/abc.txt)
    expect_output("tarvelixsum" "eeffac89f540fc49be3c06339efe255782adc610f8c28c053c853c59\n")
  endif()
elseif(MODE STREQUAL "pkgconfig")
  find_program(pkg_config pkg-config REQUIRED)
  step(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir}
    ${pkg_config} --cflags --libs tarvelix)
  string(STRIP "${step_output}" pc_flags)
  separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
  separate_arguments(c_flags UNIX_COMMAND "${CXX_FLAGS} ${LINKER_FLAGS}")
  if(WINDOWS)
    # -static would take the static library where the DLL's import library is meant; a C
    # program of a DLL needs no C++ runtime of its own.
    list(REMOVE_ITEM c_flags -static)
  endif()
  file(MAKE_DIRECTORY ${WORK_DIR})
  step(${C_COMPILER} -std=c99 -Wall -Wextra -Wpedantic -Werror ${c_flags}
    ${SOURCE_DIR}/main.c -o ${WORK_DIR}/consumer_c ${pc_flags})
  if(WINDOWS)
    # Linked against the import library, not the static one beside it, so that the DLL's
    # exports are what the program reaches.
    step(${OBJDUMP} -p ${WORK_DIR}/consumer_c.exe)
    if(NOT step_output MATCHES "DLL Name: libtarvelix-1.dll")
      message(FATAL_ERROR "the C consumer does not import libtarvelix-1.dll:\n${step_output}")
    endif()
  endif()
  place_dll(${WORK_DIR})
  # pkg-config gives no run-time path: a shared library is found the way the loader is told.
  step(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${lib_dir} ${emulator} ${WORK_DIR}/consumer_c${exe})
  expect_output("the C consumer" "${expected}")
else()
  message(FATAL_ERROR "MODE must be cmake or pkgconfig")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
