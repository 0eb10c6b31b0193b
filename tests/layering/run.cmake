# SPDX-License-Identifier: MIT
# Compiles reach_inside.cpp (syntax only) twice: with the include folders tarvelix::tarvelix
# gives its users, where it must fail on the internal header, and with those of
# tarvelix_internal, where it must compile (so that the failure is the layering, not the
# command).
#   -DCXX_COMPILER= -DSOURCE= -DPUBLIC_DIRS= -DINTERNAL_DIRS= (lists separated by |)
function(compile_with dirs result output)
  string(REPLACE "|" ";" dirs "${dirs}")
  set(flags "")
  foreach(dir IN LISTS dirs)
    if(NOT dir STREQUAL "")
      list(APPEND flags "-I${dir}")
    endif()
  endforeach()
  execute_process(COMMAND ${CXX_COMPILER} -std=c++20 -fsyntax-only ${flags} ${SOURCE}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result} ${rc} PARENT_SCOPE)
  set(${output} "${out}${err}" PARENT_SCOPE)
endfunction()

compile_with("${PUBLIC_DIRS}" rc out)
if(rc EQUAL 0)
  message(FATAL_ERROR "tarvelix_internal.h is reachable through tarvelix::tarvelix")
endif()
if(NOT out MATCHES "tarvelix_internal\\.h")
  message(FATAL_ERROR "the public build failed for another reason than the internal header:\n${out}")
endif()
compile_with("${INTERNAL_DIRS}" rc out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the internal library's folders do not compile the probe:\n${out}")
endif()
