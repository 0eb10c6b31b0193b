#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz preset and runs every libFuzzer target for a bounded time under ASan + UBSan;
# a crash, mismatch, leak or timeout fails the run and prints the reproducer's bytes.
#   FUZZ_SECONDS   time per target (default 60)
#   FUZZ_MAX_LEN   longest input in bytes (default 4096: over a hundred blocks of any length)
#   FUZZ_WORKDIR   where new corpus entries and artifacts go (default build/fuzz/runs)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
max_len=${FUZZ_MAX_LEN:-4096}
workdir=${FUZZ_WORKDIR:-build/fuzz/runs}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

show_bytes() {
  if command -v xxd >/dev/null; then xxd "$1"; else od -A x -t x1z -v "$1"; fi
}

failed=0
summary=()
while IFS='=' read -r name binary; do
  [[ -n $name ]] || continue
  seeds=fuzz/corpus/$name
  corpus=$workdir/$name/corpus
  artifacts=$workdir/$name/artifacts
  rm -rf "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  log=$workdir/$name/fuzz.log
  echo "== fuzzing $name for ${seconds}s (max_len $max_len)"
  status=0
  # New inputs go to the scratch corpus only; the committed seeds are read, never written.
  # The outer timeout catches a fuzzer that stops answering altogether.
  timeout --kill-after=30 $((seconds + 120)) "$binary" \
    -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$seeds" >"$log" 2>&1 ||
    status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
  summary+=("$name: ${runs:-?} executions in ${took:-?} s, status $status")
  if ((status != 0)) || compgen -G "$artifacts/*" >/dev/null; then
    failed=1
    echo "!! $name failed with status $status; the end of its log:"
    tail -n 60 "$log"
    for artifact in "$artifacts"/*; do
      [[ -e $artifact ]] || continue
      echo "!! reproducer $artifact ($(wc -c <"$artifact") bytes):"
      show_bytes "$artifact"
    done
  fi
done <build/fuzz/fuzz/fuzzers.txt

echo "== fuzzing summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
