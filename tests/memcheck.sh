#!/usr/bin/env bash
# Runs one program under valgrind memcheck in a scratch directory of fixtures and passes only if
# it exits with the expected status and valgrind saw no memory error and no lost block.
#   memcheck.sh <valgrind> <expected-status> <subdirectory to run in> <program> [args...]
set -euo pipefail
valgrind=$1 expected=$2 subdir=$3
shift 3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf abc >"$scratch/abc"
# Three chunks of the reading loop, the last one short.
head -c 3000 /dev/urandom >"$scratch/long"
mkdir "$scratch/dir" "$scratch/empty" "$scratch/blocked" "$scratch/full"
mkdir "$scratch/blocked/tarvelix_384.txt"                   # vecwriter cannot create it
ln -s /dev/full "$scratch/full/tarvelix_256.txt"            # vecwriter cannot finish writing it

# 99 is no status of either program, so valgrind's verdict cannot be mistaken for theirs.
status=0
(cd "$scratch/$subdir" && exec "$valgrind" -q --error-exitcode=99 --leak-check=full \
  --errors-for-leak-kinds=definite,indirect "$@") || status=$?
if [[ $status != "$expected" ]]; then
  echo "memcheck: $* exited with $status, expected $expected (99: valgrind found errors)" >&2
  exit 1
fi
