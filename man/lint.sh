#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks one man page: any message from groff's warnings or mandoc's lint fails it.
# Run as: lint.sh PAGE [MANDOC]
set -uo pipefail
page=$1
mandoc=${2:-}
status=0
out=$(groff -ww -z -man "$page" 2>&1) || status=1
[[ -n $out ]] && { printf 'groff: %s\n' "$out"; status=1; }
if [[ -n $mandoc ]]; then
  out=$("$mandoc" -T lint "$page" 2>&1) || status=1
  [[ -n $out ]] && { printf '%s\n' "$out"; status=1; }
fi
exit $status
