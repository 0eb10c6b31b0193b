#!/bin/sh
# tarvelixsum against b3sum (one thread and all), sha256sum and, when given, another build of
# tarvelixsum (the baseline, such as main's), on 2,000 cached files of 256 KiB. Runs of the
# commands alternate, so a machine that gets busier or quieter meanwhile affects all of them
# alike; the ratios printed come from this one run.
#
# usage: bench/tarvelixsum_jobs.sh [path/to/tarvelixsum] [rounds] [path/to/baseline/tarvelixsum]
set -eu

tool=${1:-build/release/tarvelixsum/tarvelixsum}
rounds=${2:-5}
baseline=${3:-}
files=2000
[ -x "$tool" ] || { echo "no executable at $tool (build the release preset first)" >&2; exit 1; }
processors=$(nproc)
have_b3=$(command -v b3sum >/dev/null && echo yes || echo no)

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvelixsum-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

head -c 262144 /dev/urandom > "$work/seed"
mkdir "$work/files"
i=0
while [ $i -lt $files ]; do
    # Distinct contents without reading /dev/urandom 2,000 times.
    { printf '%08d' $i; tail -c +9 "$work/seed"; } > "$work/files/f$i"
    i=$((i + 1))
done
rm "$work/seed"
cat "$work"/files/* > /dev/null  # in the page cache from here on

now() { date +%s.%N; }
# Seconds one command takes over all the files, appended to the file named first.
timed() {
    out=$1
    shift
    start=$(now)
    "$@" "$work"/files/* > /dev/null
    end=$(now)
    echo "$end - $start" | bc -l >> "$work/$out"
}
median() { sort -n "$work/$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

"$tool" -j 1 "$work"/files/* > /dev/null  # warm-up
r=0
while [ $r -lt "$rounds" ]; do
    timed one "$tool" -j 1
    timed all "$tool" -j "$processors"
    [ -z "$baseline" ] || timed base "$baseline" -j 1
    if [ "$have_b3" = yes ]; then
        timed b3one b3sum --num-threads 1
        timed b3all b3sum
    fi
    timed sha sha256sum
    r=$((r + 1))
done

mib=$((files / 4))
printf '%d files of 256 KiB (%d MiB), %d processors, median of %d rounds\n' $files $mib "$processors" "$rounds"
row() { printf '  %-26s %8.3f s  %8.1f MiB/s\n' "$1" "$2" "$(echo "$mib / $2" | bc -l)"; }
one=$(median one); all=$(median all); sha=$(median sha)
row "tarvelixsum -j 1" "$one"
row "tarvelixsum -j $processors" "$all"
[ -z "$baseline" ] || { base=$(median base); row "baseline -j 1" "$base"; }
if [ "$have_b3" = yes ]; then
    b3one=$(median b3one); b3all=$(median b3all)
    row "b3sum --num-threads 1" "$b3one"
    row "b3sum" "$b3all"
fi
row "sha256sum" "$sha"
printf 'speed-up -j %d over -j 1: %.2f\n' "$processors" "$(echo "$one / $all" | bc -l)"
[ -z "$baseline" ] ||
    printf 'baseline -j 1 / tarvelixsum -j 1: %.2f (target >= 2.5)\n' "$(echo "$base / $one" | bc -l)"
[ "$have_b3" = no ] ||
    printf 'b3sum --num-threads 1 / tarvelixsum -j 1: %.2f (target >= 1.5)\n' "$(echo "$b3one / $one" | bc -l)"
printf 'sha256sum / tarvelixsum -j 1: %.2f\n' "$(echo "$sha / $one" | bc -l)"
