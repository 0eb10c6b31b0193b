# SPDX-License-Identifier: MIT
# One place for the warning flags every target of the project is built with.
function(tarvelix_set_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wcast-align
    -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual -Wnull-dereference
    $<$<BOOL:${TARVELIX_WERROR}>:-Werror>)
endfunction()
