# SPDX-License-Identifier: MIT
# Tests that cannot run here show as skipped, with their reason, never as passed: CTest lists
# them, and .ci/skips.sh prints each with the line that gave the reason.
#
#   tarvelix_test_skips(TEST MARKER)
#       TEST prints MARKER (a fixed text, with the reason after it) when what it needs is
#       missing; its run is then shown as skipped. A marker names one reason, so that a failure
#       beside an unrelated skip in the same run is never hidden.
#   tarvelix_skipped_test(TEST REASON [LABELS...])
#       A test that cannot even be registered here: it stands in the list as skipped, saying
#       "skipped: REASON".
function(tarvelix_test_skips test marker)
  set_tests_properties(${test} PROPERTIES SKIP_REGULAR_EXPRESSION "${marker}")
endfunction()

function(tarvelix_skipped_test test reason)
  add_test(NAME ${test} COMMAND ${CMAKE_COMMAND} -E echo "skipped: ${reason}")
  tarvelix_test_skips(${test} "skipped: ")
  if(ARGN)
    set_tests_properties(${test} PROPERTIES LABELS "${ARGN}")
  endif()
endfunction()
