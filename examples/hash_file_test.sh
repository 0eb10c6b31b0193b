#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the hash_file example as a user would. Run as: hash_file_test.sh HASH_FILE TARVELIXSUM
set -euo pipefail
hash_file=$1
tarvelixsum=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# The digest a program prints, without the CR that a Windows program's text-mode output adds.
digest() { "$@" | tr -d '\r'; }

printf abc > "$dir/abc"
[[ $(digest "$hash_file" "$dir/abc") == 99c9b9744fc81c819b0a1813cd8940fed69db5b14cfa07f0ba591dfc3c02e872 ]] ||
  fail "abc at 256 bits"
[[ $(digest "$hash_file" "$dir/abc" 224) == eeffac89f540fc49be3c06339efe255782adc610f8c28c053c853c59 ]] ||
  fail "abc at 224 bits"
: > "$dir/empty"
[[ $(digest "$hash_file" "$dir/empty") == 33bd038ed2d9fb65cf2f4f0811e49957207809aad5f17b57c59cdfd5a268b609 ]] ||
  fail "the empty file"
# Several pieces of 64 KiB and a partial one.
head -c 200001 /dev/urandom > "$dir/big"
for bits in 256 512; do
  [[ $(digest "$hash_file" "$dir/big" $bits) == $(digest "$tarvelixsum" --no-names -l $bits "$dir/big") ]] ||
    fail "a 200001-byte file at $bits bits"
done

status=0; "$hash_file" "$dir/missing" 2>/dev/null || status=$?
[[ $status == 1 ]] || fail "a missing file gave status $status"
status=0; "$hash_file" "$dir/abc" 100 2>/dev/null || status=$?
[[ $status == 2 ]] || fail "length 100 gave status $status"
echo ok
