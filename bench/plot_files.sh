#!/usr/bin/env bash
# Regenerates bench/files.svg: the throughput of tarvelixsum and of the usual checksum tools on
# the many-file workload of tarvelixsum_jobs.sh (2,000 cached files of 256 KiB), from one run of
# that script, so every bar comes from the same alternating rounds.
#
#   bench/plot_files.sh [path/to/tarvelixsum] [rounds] [output.svg]
#
# Needs gnuplot (Debian package gnuplot-nox); b3sum is drawn when it is installed.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$here/build/release/tarvelixsum/tarvelixsum}
rounds=${2:-5}
out=${3:-$here/bench/files.svg}
command -v gnuplot >/dev/null || {
    echo "gnuplot not found: apt-get install gnuplot-nox" >&2
    exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sh "$here/bench/tarvelixsum_jobs.sh" "$tool" "$rounds" | tee "$work/run.txt"
# The result rows: "  NAME   SECONDS s   MIB/S MiB/s"; the name may hold blanks.
awk '/ MiB\/s$/ { name = ""; for (i = 1; i <= NF - 4; ++i) name = name (i > 1 ? " " : "") $i;
                  printf "\"%s\" %s\n", name, $(NF - 1) }' "$work/run.txt" >"$work/rows.dat"
title=$(head -n 1 "$work/run.txt")

gnuplot <<EOF
set terminal svg size 900,400 dynamic font "sans,12" background rgb "white"
set output '$out'
set title "Checksums of $title: MiB/s (higher is better)"
set style fill solid 0.8
set boxwidth 0.6
set yrange [0:*]
set grid ytics
set xtics nomirror scale 0 font ",10"
unset key
plot '$work/rows.dat' using 0:2:xtic(1) with boxes lc rgb "#4477aa", \
     '' using 0:2:(sprintf("%.0f", \$2)) with labels offset 0,0.8 notitle
EOF
echo "wrote $out"
