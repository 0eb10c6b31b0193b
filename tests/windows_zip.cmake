# SPDX-License-Identifier: MIT
# The Windows ZIP as a user gets it: made by CPack from the build, unpacked in a scratch folder,
# holding what a release holds, and its programs running from there with nothing else (no
# WINEPATH, no toolchain DLLs).
# Run as: cmake -DBUILD_DIR=... -DWORK_DIR=... -DEMULATOR=... -DVERSION=... -DWITH_SUM=... -P
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
function(step)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

step(${CMAKE_CPACK_COMMAND} --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/out)
set(name tarvelix-${VERSION}-windows-x86_64)
if(NOT EXISTS ${WORK_DIR}/out/${name}.zip)
  message(FATAL_ERROR "no ${name}.zip made")
endif()
step(${CMAKE_COMMAND} -E tar xf ${WORK_DIR}/out/${name}.zip)
set(top ${WORK_DIR}/${name})
set(expected README.md LICENSE include/tarvelix.h bin/libtarvelix-1.dll lib/libtarvelix.dll.a
  lib/libtarvelix.a lib/pkgconfig/tarvelix.pc lib/cmake/tarvelix/tarvelixConfig.cmake
  bin/Tarvelix-1.exe bin/vecwriter.exe bin/tarvelix-kat.exe bin/tarvelix-forge.exe)
if(WITH_SUM)
  list(APPEND expected bin/tarvelixsum.exe)
endif()
foreach(file IN LISTS expected)
  if(NOT EXISTS ${top}/${file})
    message(FATAL_ERROR "${file} is missing from ${name}.zip")
  endif()
endforeach()
file(GLOB pages ${top}/share/doc/tarvelix/*.1.*)
list(LENGTH pages page_count)
if(page_count LESS 5)
  message(FATAL_ERROR "the man pages are missing from ${name}.zip: ${pages}")
endif()
file(GLOB internal ${top}/include/tarvelix_internal.h ${top}/bin/*test*)
if(internal)
  message(FATAL_ERROR "${name}.zip holds what is not for users: ${internal}")
endif()

string(REPLACE "|" ";" emulator "${EMULATOR}")
file(WRITE ${WORK_DIR}/abc.txt "abc")
set(ENV{WINEPATH} "")
step(${emulator} ${top}/bin/Tarvelix-1.exe 256 abc.txt)
string(REPLACE "\r\n" "\n" step_output "${step_output}")  # text mode
if(NOT step_output STREQUAL
    "Hash Value = 99C9B9744FC81C819B0A1813CD8940FED69DB5B14CFA07F0BA591DFC3C02E872\n")
  message(FATAL_ERROR "Tarvelix-1.exe from the ZIP printed '${step_output}'")
endif()
