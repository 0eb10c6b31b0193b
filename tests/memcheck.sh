#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one program under valgrind memcheck in a scratch directory of fixtures and passes only if
# valgrind really ran it to the end, it exited with the expected status, and valgrind saw no
# memory error and no lost block.
#   memcheck.sh <valgrind> <expected-status> <subdirectory to run in> <program> [args...]
set -euo pipefail
valgrind=$1 expected=$2 subdir=$3
shift 3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fixtures=$scratch/fixtures
mkdir "$fixtures"
printf abc >"$fixtures/abc"
# Three chunks of the reading loop, the last one short.
head -c 3000 /dev/urandom >"$fixtures/long"
mkdir "$fixtures/dir" "$fixtures/empty" "$fixtures/blocked" "$fixtures/full"
mkdir "$fixtures/blocked/tarvelix_384.txt"                  # vecwriter cannot create it
ln -s /dev/full "$fixtures/full/tarvelix_256.txt"           # vecwriter cannot finish writing it

# 99 is no status of either program, so valgrind's verdict cannot be mistaken for theirs. Its
# report goes to a file outside the program's directory: when valgrind cannot start the program
# at all it exits with 1 or 127 and writes no report, so a status alone proves nothing.
log=$scratch/memcheck.log
status=0
(cd "$fixtures/$subdir" && exec "$valgrind" --log-file="$log" --error-exitcode=99 \
  --leak-check=full --errors-for-leak-kinds=definite,indirect "$@") || status=$?
if ! grep -q '^==[0-9]*== Command: ' "$log" 2>/dev/null ||
  ! grep -q '^==[0-9]*== ERROR SUMMARY: ' "$log"; then
  echo "memcheck: valgrind did not run $* to its end (status $status)" >&2
  [[ -f $log ]] && cat "$log" >&2
  exit 1
fi
if [[ $status != "$expected" ]]; then
  echo "memcheck: $* exited with $status, expected $expected (99: valgrind found errors)" >&2
  cat "$log" >&2
  exit 1
fi
