#!/bin/sh
# tarvelixsum's parallel speed-up and its one-job speed against sha256sum, on 2,000 cached
# files of 256 KiB. Runs of the three commands alternate, so a machine that gets busier or
# quieter meanwhile affects all of them alike; the ratios printed come from this one run.
#
# usage: bench/tarvelixsum_jobs.sh [path/to/tarvelixsum] [rounds]
set -eu

tool=${1:-build/release/tarvelixsum/tarvelixsum}
rounds=${2:-5}
files=2000
[ -x "$tool" ] || { echo "no executable at $tool (build the release preset first)" >&2; exit 1; }
processors=$(nproc)

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvelixsum-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

head -c 262144 /dev/urandom > "$work/seed"
i=0
while [ $i -lt $files ]; do
    # Distinct contents without reading /dev/urandom 2,000 times.
    { printf '%08d' $i; tail -c +9 "$work/seed"; } > "$work/f$i"
    i=$((i + 1))
done
rm "$work/seed"
cat "$work"/f* > /dev/null  # in the page cache from here on

now() { date +%s.%N; }
# Seconds one command takes over all the files.
timed() {
    start=$(now)
    "$@" "$work"/f* > /dev/null
    end=$(now)
    echo "$end - $start" | bc -l
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: > "$work/one"; : > "$work/all"; : > "$work/sha"
timed "$tool" -j 1 > /dev/null  # warm-up
r=0
while [ $r -lt "$rounds" ]; do
    timed "$tool" -j 1 >> "$work/one"
    timed "$tool" -j "$processors" >> "$work/all"
    timed sha256sum >> "$work/sha"
    r=$((r + 1))
done

one=$(median < "$work/one"); all=$(median < "$work/all"); sha=$(median < "$work/sha")
mib=$((files / 4))
printf '%d files of 256 KiB (%d MiB), %d processors, median of %d rounds\n' $files $mib "$processors" "$rounds"
printf '  tarvelixsum -j 1   %8.3f s  %8.1f MiB/s\n' "$one" "$(echo "$mib / $one" | bc -l)"
printf '  tarvelixsum -j %-3d %8.3f s  %8.1f MiB/s\n' "$processors" "$all" "$(echo "$mib / $all" | bc -l)"
printf '  sha256sum          %8.3f s  %8.1f MiB/s\n' "$sha" "$(echo "$mib / $sha" | bc -l)"
printf 'speed-up -j %d over -j 1: %.2f (target %.2f = 0.7 x %d)\n' "$processors" \
    "$(echo "$one / $all" | bc -l)" "$(echo "0.7 * $processors" | bc -l)" "$processors"
printf 'sha256sum time / tarvelixsum -j 1 time: %.2f (target >= 1)\n' "$(echo "$sha / $one" | bc -l)"
