# SPDX-License-Identifier: MIT
# The one warning set of the project: every C and C++ target, the Python module among them, and
# the WebAssembly build of js/, whose script (js/scripts/build.mjs) reads the flags from this
# file. TARVELIX_WARNINGS hold for C and C++, TARVELIX_CXX_WARNINGS for C++ alone.
set(TARVELIX_WARNINGS
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wcast-align
  -Wnull-dereference)
set(TARVELIX_CXX_WARNINGS -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual)

function(tarvelix_set_warnings target)
  target_compile_options(${target} PRIVATE ${TARVELIX_WARNINGS}
    "$<$<COMPILE_LANGUAGE:CXX>:${TARVELIX_CXX_WARNINGS}>"
    $<$<BOOL:${TARVELIX_WERROR}>:-Werror>)
endfunction()
