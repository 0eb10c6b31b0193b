#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# .ci/stages.sh as .ci/run uses it: a stage after a failed one it needs is skipped and says so in
# the summary; one whose need passed, or was never run, runs; the run fails either way.
#   ci_stages_test.sh STAGES_SH
set -uo pipefail
stages=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1

run_ci() {
  CI_SMALL=0 CI_ONLY=${CI_ONLY:-} bash -c '
    set -euo pipefail
    source "$1"
    stage release false
    stage_after release python touch ran-python
    stage good true
    stage_after good provider touch ran-provider
    stage_after never-run js touch ran-js
    ci_finish' ci "$stages"
}

status=0
summary=$(run_ci 2>&1)
code=$?
fail() { echo "FAIL: $1"; echo "$summary"; status=1; }
((code == 1)) || fail "exit status $code, expected 1"
[[ $summary == *"=== stage python: skipped: release failed"* ]] || fail "no skip line as it happens"
grep -Eq '^python +skipped: release failed ' <<<"$summary" || fail "no skip in the summary"
grep -Eq '^release +FAILED\(1\) ' <<<"$summary" || fail "release not shown as failed"
grep -Eq '^provider +passed ' <<<"$summary" || fail "provider not shown as passed"
grep -Eq '^js +passed ' <<<"$summary" || fail "js not shown as passed"
[[ ! -e ran-python ]] || fail "python ran after release failed"
[[ -e ran-provider && -e ran-js ]] || fail "a stage whose need passed or never ran did not run"
exit $status
