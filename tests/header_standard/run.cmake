# SPDX-License-Identifier: MIT
# Compiles a program that uses the C++ interface (syntax only) under each C++ standard: before
# C++20 the header must stop at its own #error, which names the fix, and report nothing else of
# its own; from C++20 on the program compiles.
#   -DCXX_COMPILER= -DSOURCE= -DPUBLIC_DIRS= (a list separated by |)
string(REPLACE "|" ";" dirs "${PUBLIC_DIRS}")
set(flags "")
foreach(dir IN LISTS dirs)
  if(NOT dir STREQUAL "")
    list(APPEND flags "-I${dir}")
  endif()
endforeach()

foreach(standard c++11 c++14 c++17 gnu++17 c++20)
  execute_process(COMMAND ${CXX_COMPILER} -std=${standard} -fsyntax-only ${flags} ${SOURCE}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(out "${out}${err}")
  if(standard STREQUAL "c++20")
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "-std=${standard} does not compile ${SOURCE}:\n${out}")
    endif()
    continue()
  endif()
  if(rc EQUAL 0)
    message(FATAL_ERROR "-std=${standard} compiled ${SOURCE}: the header must refuse it")
  endif()
  if(NOT out MATCHES "tarvelix\\.h needs C\\+\\+20 or later in C\\+\\+: compile with -std=c\\+\\+20")
    message(FATAL_ERROR "-std=${standard}: no message naming C++20:\n${out}")
  endif()
  # Every other error is in the program itself, not deep inside the header.
  string(REGEX MATCHALL "tarvelix\\.h:[0-9]+:[0-9]+: error" header_errors "${out}")
  list(LENGTH header_errors count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "-std=${standard}: ${count} errors in tarvelix.h, not its one #error:\n${out}")
  endif()
endforeach()
