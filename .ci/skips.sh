#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Lists the tests of the last CTest run in a build folder that skipped themselves, each with
# the reason it gave, so that no skip passes unseen.
#   .ci/skips.sh BUILD_DIR [LABEL]
set -euo pipefail
log=$1/Testing/Temporary/LastTest.log
label=${2:-$1}
[[ -f $log ]] || exit 0
# GoogleTest's skips print their reason on the line after "Skipped"; a test that CTest shows as
# skipped through its marker (cmake/TestSkips.cmake) gives it on the line that holds the marker.
# Each test and reason is listed once.
awk -v label="$label" '
  function report(reason) {
    entry = sprintf("skipped on %s: %s: %s", label, test, reason)
    if (!(entry in seen)) print entry
    seen[entry] = 1
    reported = 1
  }
  /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); test = $0; marked = ""; reported = 0 }
  /^Output:$/ { output = 1 }
  /^<end of output>$/ { output = 0 }
  /: Skipped$/ { reason = ""; getline reason; report(reason) }
  output && /skipped: |# SKIP/ && marked == "" { marked = $0 }
  /^Skip regular expression found in output/ && !reported { report(marked) }
' "$log"
