#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Regenerates bench/lanes.svg: cycles per byte of whole 256-bit digests against message size,
# 256 messages at a time, one by one on each single-chain backend and together on each lane
# backend, all from one run of lanes_bench.
#
#   bench/plot_lanes.sh [path/to/lanes_bench] [output.svg]
#
# Without a path it uses build/bench/bin/lanes_bench (cmake --preset bench && cmake --build
# --preset bench). Needs gnuplot (Debian package gnuplot-nox) and python3; only this script does.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$here/build/bench/bin/lanes_bench}
out=${2:-$here/bench/lanes.svg}
if [[ ! -x $bench ]]; then
    echo "lanes_bench not found: cmake --preset bench && cmake --build --preset bench" >&2
    exit 1
fi
command -v gnuplot >/dev/null || {
    echo "gnuplot not found: apt-get install gnuplot-nox" >&2
    exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bench" --benchmark_filter='^digests/' --benchmark_min_time=0.2 \
    --benchmark_format=json >"$work/run.json"

# One data block per backend: size, cycles per byte.
python3 - "$work/run.json" "$work" <<'EOF'
import json, sys, collections
runs = json.load(open(sys.argv[1]))["benchmarks"]
series = collections.OrderedDict()
for run in runs:
    _, backend, size = run["name"].split("/")
    series.setdefault(backend, []).append((int(size), run["cycles/byte"]))
with open(sys.argv[2] + "/names", "w") as names:
    for i, (backend, points) in enumerate(series.items()):
        names.write(backend.replace("lanes-", "lanes: ") + "\n")
        with open(f"{sys.argv[2]}/series{i}.dat", "w") as data:
            for size, cycles in sorted(points):
                data.write(f"{size} {cycles}\n")
EOF

count=$(wc -l <"$work/names")
plots=()
for ((i = 0; i < count; ++i)); do
    title=$(sed -n "$((i + 1))p" "$work/names")
    plots+=("'$work/series$i.dat' using 1:2 with linespoints title '$title'")
done
joined=$(IFS=,; echo "${plots[*]}")

gnuplot <<EOF
set terminal svg size 800,500 dynamic font "sans,12" background rgb "white"
set output '$out'
set title "Tarvelix-1, 256-bit digests of 256 messages: time-stamp-counter cycles per byte"
set xlabel "message size (bytes)"
set ylabel "cycles per byte"
set logscale xy
set xtics ("64" 64, "256" 256, "1 KiB" 1024, "4 KiB" 4096, "16 KiB" 16384, "64 KiB" 65536, "256 KiB" 262144)
set grid
set key outside right
plot $joined
EOF
echo "wrote $out"
