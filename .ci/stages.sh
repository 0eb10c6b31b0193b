# SPDX-License-Identifier: MIT
# The stages of .ci/run: each step runs under a name, with its wall time and status printed as
# it ends and again in a summary table at the end, also when a step fails. Sourced by .ci/run.
#
#   stage NAME COMMAND...      runs COMMAND now (a program or a shell function, under set -e)
#   stage_after NEED NAME COMMAND...
#                              as stage, for a step that uses what stage NEED makes: when NEED
#                              ran and failed, NAME is not run and shows "skipped: NEED failed"
#   stage_bg NAME COMMAND...   starts COMMAND in the background, its output in build/ci/NAME.log
#   stage_wait [NAME...]       waits for background stages (all if none named), shows their logs
#   stage_passed NAME          true if stage NAME ran and passed (for a step that needs another)
#   ci_small                   true on a machine of fewer than 8 processors (or CI_SMALL=1)
#   ci_trim TEXT               names something this machine leaves out, for the summary
#   ci_finish                  waits for what is left, prints the summary, returns the status
#
# CI_SMALL (0 or 1) overrides the choice made from nproc; CI_NPROC holds the processor count.
# CI_ONLY (stage names, space-separated; .ci/run takes them as arguments) runs those stages
# alone, and the stage "install" always.

CI_NPROC=$(nproc)
if [[ -z ${CI_SMALL:-} ]]; then
  CI_SMALL=0
  ((CI_NPROC >= 8)) || CI_SMALL=1
fi
export CI_NPROC CI_SMALL
ci_small() { [[ $CI_SMALL == 1 ]]; }

ci_started=$(date +%s)
ci_names=()
# A stage's status is its exit code, or "skipped: REASON" for one that did not run.
declare -A ci_status=() ci_seconds=() ci_kind=() ci_pid=() ci_begun=()
ci_trimmed=()
mkdir -p build/ci

ci_trim() { ci_trimmed+=("$*"); }

ci_wanted() { [[ -z ${CI_ONLY:-} || $1 == install || " $CI_ONLY " == *" $1 "* ]]; }

ci_record() {
  local name=$1 status=$2 seconds=$3
  ci_status[$name]=$status
  ci_seconds[$name]=$seconds
  if ((status == 0)); then
    echo "=== stage $name: passed in $(ci_duration "$seconds")"
  else
    echo "=== stage $name: FAILED (status $status) after $(ci_duration "$seconds")"
  fi
}

ci_duration() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

stage() {
  local name=$1 start status
  shift
  ci_wanted "$name" || return 0
  ci_names+=("$name")
  ci_kind[$name]=foreground
  echo "=== stage $name: $*"
  start=$(date +%s)
  # set -e holds inside the subshell only if the subshell itself is not tested (no || here).
  set +e
  (
    set -e
    "$@"
  )
  status=$?
  set -e
  ci_record "$name" "$status" $(($(date +%s) - start))
  return 0
}

# Running it after a failed stage would only bury that first failure under its consequences.
stage_after() {
  local need=$1 name=$2
  shift 2
  ci_wanted "$name" || return 0
  if [[ -n ${ci_status[$need]:-} && ${ci_status[$need]} != 0 ]]; then
    ci_names+=("$name")
    ci_kind[$name]=foreground
    ci_status[$name]="skipped: $need failed"
    ci_seconds[$name]=0
    echo "=== stage $name: skipped: $need failed"
    return 0
  fi
  stage "$name" "$@"
}

stage_bg() {
  local name=$1
  shift
  ci_wanted "$name" || return 0
  ci_names+=("$name")
  ci_kind[$name]=background
  ci_begun[$name]=$(date +%s)
  echo "=== stage $name (background, log in build/ci/$name.log): $*"
  # The stage's own end time, not the time it is waited for.
  (
    start=$(date +%s)
    set +e
    (
      set -e
      "$@"
    ) >"build/ci/$name.log" 2>&1
    status=$?
    echo "$status $(($(date +%s) - start))" >"build/ci/$name.result"
  ) &
  ci_pid[$name]=$!
}

stage_wait() {
  local names=("$@") name status seconds
  if ((${#names[@]} == 0)); then
    for name in "${ci_names[@]}"; do
      [[ -n ${ci_pid[$name]:-} ]] && names+=("$name")
    done
  fi
  for name in "${names[@]}"; do
    [[ -n ${ci_pid[$name]:-} ]] || continue
    wait "${ci_pid[$name]}" || true
    unset "ci_pid[$name]"
    status=1 seconds=$(($(date +%s) - ci_begun[$name]))
    [[ -f build/ci/$name.result ]] && read -r status seconds <"build/ci/$name.result"
    echo "=== stage $name: its log (build/ci/$name.log) follows"
    cat "build/ci/$name.log"
    ci_record "$name" "$status" "$seconds"
  done
}

stage_passed() { [[ ${ci_status[$1]:-1} == 0 ]]; }

ci_finish() {
  local name failed=0 label
  stage_wait
  echo
  echo "=== CI summary ($CI_NPROC processors, $( ((CI_SMALL)) && echo small || echo full) budget)"
  printf '%-28s %-24s %8s  %s\n' stage status time kind
  for name in "${ci_names[@]}"; do
    label=passed
    if [[ ${ci_status[$name]} == skipped:* ]]; then
      label=${ci_status[$name]}
    elif [[ ${ci_status[$name]} != 0 ]]; then
      label="FAILED(${ci_status[$name]})"
      failed=1
    fi
    printf '%-28s %-24s %8s  %s\n' "$name" "$label" "$(ci_duration "${ci_seconds[$name]}")" \
      "${ci_kind[$name]}"
  done
  printf '%-28s %-24s %8s\n' total "$( ((failed)) && echo FAILED || echo passed)" \
    "$(ci_duration $(($(date +%s) - ci_started)))"
  for label in "${ci_trimmed[@]}"; do
    echo "skipped on this machine: $label"
  done
  return "$failed"
}
