#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Hashes one cached 1 GiB file with Tarvelix-1 and the usual checksum tools, in alternating
# rounds, and prints each tool's time as a ratio to Tarvelix-1's in the same run.
#
#   bench/compare_tools.sh [path/to/Tarvelix-1] [rounds]
#
# Without a path it uses build/release/bin/Tarvelix-1 (or build/bench's). The file is
# kept in ${TARVELIX_BENCH_CACHE:-$XDG_CACHE_HOME/tarvelix-bench} between runs.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
tarvelix=${1:-}
rounds=${2:-5}
if [[ -z $tarvelix ]]; then
    for candidate in "$here/build/release/bin/Tarvelix-1" "$here/build/bench/bin/Tarvelix-1"; do
        if [[ -x $candidate ]]; then tarvelix=$candidate; break; fi
    done
fi
if [[ -z $tarvelix || ! -x $tarvelix ]]; then
    echo "Tarvelix-1 not found: build it (cmake --workflow --preset release) or pass its path" >&2
    exit 1
fi

# The tools come from the distribution's packages; b3sum has its own, openssl is in openssl.
missing=()
command -v b3sum >/dev/null || missing+=(b3sum)
command -v openssl >/dev/null || missing+=(openssl)
if ((${#missing[@]} > 0)); then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

cache=${TARVELIX_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarvelix-bench}
file=$cache/1GiB.bin
size=$((1 << 30))
mkdir -p "$cache"
if [[ ! -f $file || $(stat -c %s "$file") -ne $size ]]; then
    echo "creating $file" >&2
    head -c "$size" /dev/urandom >"$file.tmp"
    mv "$file.tmp" "$file"
fi
cat "$file" >/dev/null  # into the page cache, so every tool reads from memory

names=("Tarvelix-1 256" "sha256sum" "b2sum" "b3sum --num-threads 1" "openssl dgst -sha256")
commands=("$tarvelix 256 $file" "sha256sum $file" "b2sum $file" "b3sum --num-threads 1 $file"
          "openssl dgst -sha256 $file")

# Seconds of wall time for one command, output discarded.
time_one() {
    local start=$EPOCHREALTIME
    $1 >/dev/null
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f", b - a }'
}

# Each round runs every tool once, so a slow spell on the shared machine hits all of them.
declare -a best
for ((round = 1; round <= rounds; ++round)); do
    for i in "${!commands[@]}"; do
        t=$(time_one "${commands[$i]}")
        best[$i]=$(awk -v t="$t" -v b="${best[$i]:-}" 'BEGIN { print (b == "" || t < b) ? t : b }')
    done
done

echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), 1 GiB cached file," \
     "best of $rounds alternating rounds"
printf '%-24s %9s %9s %14s\n' tool seconds MB/s "time / Tarvelix-1"
for i in "${!commands[@]}"; do
    awk -v name="${names[$i]}" -v t="${best[$i]}" -v t0="${best[0]}" -v size="$size" \
        'BEGIN { printf "%-24s %9.3f %9.0f %14.2f\n", name, t, size / t / 1e6, t / t0 }'
done
