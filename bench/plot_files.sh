#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Regenerates bench/files.svg: the throughput of tarvelixsum and of b3sum and sha256sum on the
# 2,000 cached files of 256 KiB beside the real tree checked with -c, from one run of
# tarvelixsum_jobs.sh, so every bar comes from the same alternating rounds.
#
#   bench/plot_files.sh [path/to/tarvelixsum] [rounds] [output.svg]
#
# RUN=file draws from that file, the saved output of a run of tarvelixsum_jobs.sh with the files
# and tree workloads, instead of running it (the figures of the docs come from one).
# Needs gnuplot (Debian package gnuplot-nox).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$here/build/release/bin/tarvelixsum}
rounds=${2:-5}
out=${3:-$here/bench/files.svg}
command -v gnuplot >/dev/null || {
    echo "gnuplot not found: apt-get install gnuplot-nox" >&2
    exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -n "${RUN:-}" ]; then
    cp "$RUN" "$work/run.txt"
    rounds=$(grep -m 1 -o '[0-9]* rounds' "$RUN" | cut -d' ' -f1)
else
    sh "$here/bench/tarvelixsum_jobs.sh" "$tool" "$rounds" files tree | tee "$work/run.txt"
fi
# A workload's table starts at its "== TITLE (...)" line; its rows end in "RATE MiB/s", the name
# first (it may hold blanks), then the median, the three ratios and the peak.
split() {
    awk -v want="$1" '/^== / { on = index($0, want) > 0; next }
        on && / MiB\/s$/ { name = ""; for (i = 1; i <= NF - 8; ++i) name = name (i > 1 ? " " : "") $i;
                           printf "\"%s\" %s\n", name, $(NF - 1) }' "$work/run.txt"
}
split "2,000 files" > "$work/files.dat"
split "checked (-c) and hashed" > "$work/tree.dat"
tree_title=$(grep -m 1 "checked (-c) and hashed" "$work/run.txt" | sed 's/^== //; s/, [0-9]* rounds.*//')

gnuplot <<EOF
set terminal svg size 1200,420 dynamic font "sans,12" background rgb "white"
set output '$out'
set multiplot layout 1,2 title "MiB/s, cached data, medians of alternating rounds ($rounds of the files) on a busy machine (higher is better)"
set style fill solid 0.8
set boxwidth 0.6
set yrange [0:*]
set grid ytics
set xtics nomirror scale 0 font ",9" rotate by -20
unset key
set title "2,000 files of 256 KiB"
plot '$work/files.dat' using 0:2:xtic(1) with boxes lc rgb "#4477aa", \
     '' using 0:2:(sprintf("%.0f", \$2)) with labels offset 0,0.8 notitle
set title "$tree_title" font ",10"
plot '$work/tree.dat' using 0:2:xtic(1) with boxes lc rgb "#228833", \
     '' using 0:2:(sprintf("%.0f", \$2)) with labels offset 0,0.8 notitle
unset multiplot
EOF
echo "wrote $out"
