#!/bin/sh
# SPDX-License-Identifier: MIT
# tarvelixsum against b3sum --num-threads 1 on three cached workloads, every figure from this one
# run: 2,000 files of 256 KiB; a real tree (by default /usr/lib and /usr/share), checked with -c
# and hashed with the names through xargs; one large file. In every round the yardstick runs
# first and each command after it, so a machine that gets busier or quieter meanwhile affects
# them alike; each ratio is a command's time over the yardstick's in the same round, printed as
# min, median and max over the rounds. Then, per workload, where tarvelixsum's time goes
# (bench/profile_shares.sh, when perf works here).
#
# usage: bench/tarvelixsum_jobs.sh [path/to/tarvelixsum] [rounds] [workload]...
#   workloads: files tree large (default: all three)
#   TREE="dir..." the tree (default "/usr/lib /usr/share"); LARGE_MIB the large file's size
#   (default 4096); BASELINE=path/to/another/tarvelixsum adds its -j 1 beside; HOG=1 runs it all
#   beside as many spinning processes as processors (a machine whose processors are all busy).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
tool=$(realpath "${1:-build/release/bin/tarvelixsum}")
rounds=${2:-5}
[ $# -gt 2 ] && { shift 2; workloads="$*"; } || workloads="files tree large"
tree=${TREE:-/usr/lib /usr/share}
large_mib=${LARGE_MIB:-4096}
baseline=${BASELINE:-}
[ -x "$tool" ] || { echo "no executable at $tool (build the release preset first)" >&2; exit 1; }
command -v b3sum >/dev/null || { echo "needs b3sum (apt-get install -y b3sum)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install -y time)" >&2; exit 1; }
[ -z "$baseline" ] || baseline=$(realpath "$baseline")
processors=$(nproc)

# In memory where the system has a tmpfs for it: cached by nature, and the large file too.
scratch=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch=/dev/shm
work=$(mktemp -d "$scratch/tarvelixsum-bench.XXXXXX")
hogs=""
cleanup() {
    for pid in $hogs; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

if [ "${HOG:-0}" = 1 ]; then
    i=0
    while [ $i -lt "$processors" ]; do
        sh -c 'while :; do :; done' &
        hogs="$hogs $!"
        i=$((i + 1))
    done
fi

# One timed run of a shell command: "SECONDS PEAK_KIB" appended to the file named first.
timed() {
    start=$(date +%s.%N)
    /usr/bin/time -f %M -o "$work/peak" sh -c "$2" > /dev/null
    end=$(date +%s.%N)
    echo "$(echo "$end - $start" | bc -l) $(tail -n 1 "$work/peak")" >> "$1"
}

median_of() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
range_of() { sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f  %.2f  %.2f", v[1], m, v[NR] }'; }

# run_workload TITLE MIB YARDSTICK_LABEL YARDSTICK [LABEL COMMAND]...: keeps the labels and the
# commands apart for workload, which walks them once a round.
run_workload() {
    title=$1 mib=$2 b_label=$3 b_cmd=$4
    shift 4
    mkdir -p "$work/times"
    : > "$work/labels.next"
    i=0
    for arg in "$@"; do
        [ $((i % 2)) -eq 0 ] && echo "$arg" >> "$work/labels.next"
        i=$((i + 1))
    done
    rounds_of "$title" "$mib" "$b_label" "$b_cmd" "$@"
}

# The rounds and the table: commands given as LABEL COMMAND pairs.
rounds_of() {
    title=$1 mib=$2 b_label=$3 b_cmd=$4
    shift 4
    d="$work/times"
    rm -rf "$d" && mkdir "$d"
    mv "$work/labels.next" "$d/labels"
    sh -c "$b_cmd" > /dev/null  # warm-up
    r=0
    while [ $r -lt "$rounds" ]; do
        timed "$d/b" "$b_cmd"
        n=0
        i=0
        for arg in "$@"; do
            if [ $((i % 2)) -eq 1 ]; then
                timed "$d/a$n" "$arg"
                n=$((n + 1))
            fi
            i=$((i + 1))
        done
        r=$((r + 1))
    done
    b_median=$(cut -d' ' -f1 "$d/b" | median_of)
    busy=""
    [ -z "$hogs" ] || busy=", every one busy with a spinning process"
    printf '\n== %s (%s MiB), %d processors%s, %d rounds; yardstick %s, median %.3f s\n' \
        "$title" "$mib" "$processors" "$busy" "$rounds" "$b_label" "$b_median"
    printf '  %-40s %9s   %-18s %9s %9s\n' command "median s" "ratio min med max" "peak MiB" rate
    row() {
        printf '  %-40s %9.3f   %-18s %9.1f %9.0f MiB/s\n' "$1" "$2" "$3" \
            "$(echo "$4 / 1024" | bc -l)" "$(echo "$mib / $2" | bc -l)"
    }
    n=0
    while read -r label; do
        row "$label" "$(cut -d' ' -f1 "$d/a$n" | median_of)" \
            "$(paste -d' ' "$d/a$n" "$d/b" | awk '{ print $1 / $3 }' | range_of)" \
            "$(cut -d' ' -f2 "$d/a$n" | median_of)"
        n=$((n + 1))
    done < "$d/labels"
    row "$b_label" "$b_median" "1.00  1.00  1.00" "$(cut -d' ' -f2 "$d/b" | median_of)"
}

profile() { sh "$here/profile_shares.sh" "  profile of $1" sh -c "$2"; }

for w in $workloads; do
    case $w in
    files)
        mkdir "$work/files"
        head -c 262144 /dev/urandom > "$work/seed"
        i=0
        while [ $i -lt 2000 ]; do
            # Distinct contents without reading /dev/urandom 2,000 times.
            { printf '%08d' $i; tail -c +9 "$work/seed"; } > "$work/files/f$i"
            i=$((i + 1))
        done
        rm "$work/seed"
        f="$work/files/*"
        set -- "tarvelixsum -j 1" "$tool -j 1 $f" "tarvelixsum (-j $processors)" "$tool $f"
        [ -z "$baseline" ] || set -- "$@" "baseline -j 1" "$baseline -j 1 $f"
        set -- "$@" "b3sum" "b3sum $f" "sha256sum" "sha256sum $f"
        run_workload "2,000 files of 256 KiB" 500 "b3sum --num-threads 1" \
            "b3sum --num-threads 1 $f" "$@"
        profile "tarvelixsum -j 1" "$tool -j 1 $f > /dev/null"
        profile "tarvelixsum" "$tool $f > /dev/null"
        rm -rf "$work/files"
        ;;
    tree)
        # shellcheck disable=SC2086
        find $tree -type f -readable -print0 > "$work/names"
        xargs -0 -s 2000000 cat < "$work/names" > /dev/null  # in the page cache from here on
        # The lists checked, made once.
        xargs -0 -s 2000000 "$tool" < "$work/names" > "$work/sums"
        xargs -0 -s 2000000 b3sum < "$work/names" > "$work/b3sums"
        count=$(wc -l < "$work/sums")
        mib=$(xargs -0 -s 2000000 stat -c %s < "$work/names" | awk '{ t += $1 } END { printf "%.0f", t / 1048576 }')
        x="xargs -0 -s 2000000"
        set -- "tarvelixsum -j 1 -c" "$tool -j 1 -c --quiet $work/sums" \
            "tarvelixsum -c (-j $processors)" "$tool -c --quiet $work/sums"
        [ -z "$baseline" ] || set -- "$@" "baseline -j 1 -c" "$baseline -j 1 -c --quiet $work/sums"
        set -- "$@" "b3sum -c" "b3sum -c --quiet $work/b3sums"
        run_workload "$count files of $tree, checked (-c)" "$mib" "b3sum --num-threads 1 -c" \
            "b3sum --num-threads 1 -c --quiet $work/b3sums" "$@"
        profile "tarvelixsum -j 1 -c" "$tool -j 1 -c --quiet $work/sums"
        profile "tarvelixsum -c" "$tool -c --quiet $work/sums"
        run_workload "$count files of $tree, hashed (names through xargs)" "$mib" \
            "b3sum --num-threads 1" "$x b3sum --num-threads 1 < $work/names" \
            "tarvelixsum -j 1" "$x $tool -j 1 < $work/names" \
            "tarvelixsum (-j $processors)" "$x $tool < $work/names"
        rm -f "$work/names" "$work/sums" "$work/b3sums"
        ;;
    large)
        head -c $((large_mib * 1048576)) /dev/urandom > "$work/large"
        set -- "tarvelixsum -j 1" "$tool -j 1 $work/large"
        [ -z "$baseline" ] || set -- "$@" "baseline -j 1" "$baseline -j 1 $work/large"
        run_workload "one file of $large_mib MiB" "$large_mib" "b3sum --num-threads 1" \
            "b3sum --num-threads 1 $work/large" "$@"
        profile "tarvelixsum -j 1" "$tool -j 1 $work/large > /dev/null"
        rm -f "$work/large"
        ;;
    *)
        echo "unknown workload $w (files, tree, large)" >&2
        exit 2
        ;;
    esac
done
