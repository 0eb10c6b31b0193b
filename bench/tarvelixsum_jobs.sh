#!/bin/sh
# SPDX-License-Identifier: MIT
# tarvelixsum against the floor and its peers on three cached workloads, every figure from this
# one run: 2,000 files of 256 KiB; a real tree (by default /usr/lib and /usr/share), checked with
# -c and hashed with the names through xargs, and the check at -j 1, 2, 4, 8 and every
# processor; one large file. The yardstick of the files and the tree is the parallel read floor
# (xargs -P NPROC of cat: the same files read by as many processes as processors); the peers are
# the same xargs of b3sum --num-threads 1 and of sha256sum, and b3sum --num-threads 1 alone. The
# names through xargs run as several command lines one after another: beside them, the floor of
# those same command lines, each read in turn by xargs -P NPROC of cat. In
# every round the yardstick runs first and each command after it, so a machine that gets busier
# or quieter meanwhile affects them alike; each ratio is a command's time over the yardstick's in
# the same round, printed as min, median and max over the rounds, beside the median CPU time
# (user + system) and peak resident size. Before the rounds, digests printed by tarvelixsum on
# the tree are sampled against the core's own program (Tarvelix-1, beside tarvelixsum). Then,
# per workload, where tarvelixsum's time goes (bench/profile_shares.sh, when perf works here).
#
# usage: bench/tarvelixsum_jobs.sh [path/to/tarvelixsum] [rounds] [workload]...
#   workloads: files tree large (default: all three)
#   TREE="dir..." the tree (default "/usr/lib /usr/share"); LARGE_MIB the large file's size
#   (default 4096); BASELINE=path/to/another/tarvelixsum adds its -j 1 beside; HOG=1 runs it all
#   beside as many spinning processes as processors (a machine whose processors are all busy);
#   PLOT=file.svg draws the tree's check at each -j there (bench/tarvelixsum_scaling.svg in the
#   docs); PROFILE=0 leaves out the profiles.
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

# One timed run of a shell command: "SECONDS PEAK_KIB CPU_SECONDS" appended to the file named
# first. The peak is the largest single process's; the CPU time is the shell's and all it waited
# for (xargs and what it ran) together.
timed() {
    start=$(date +%s.%N)
    /usr/bin/time -f '%M %U %S' -o "$work/peak" sh -c "$2" > /dev/null
    end=$(date +%s.%N)
    tail -n 1 "$work/peak" | awk -v s="$(echo "$end - $start" | bc -l)" '{ print s, $1, $2 + $3 }' >> "$1"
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
    load=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown)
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
    printf '  load average before the rounds: %s\n' "$load"
    printf '  %-44s %9s   %-18s %7s %9s %9s\n' command "median s" "ratio min med max" "cpu s" \
        "peak MiB" rate
    row() {
        printf '  %-44s %9.3f   %-18s %7.2f %9.1f %9.0f MiB/s\n' "$1" "$2" "$3" "$5" \
            "$(echo "$4 / 1024" | bc -l)" "$(echo "$mib / $2" | bc -l)"
        printf '%s\t%s\n' "$1" "$2" >> "$work/medians"
    }
    : > "$work/medians"
    n=0
    while read -r label; do
        row "$label" "$(cut -d' ' -f1 "$d/a$n" | median_of)" \
            "$(paste -d' ' "$d/a$n" "$d/b" | awk '{ print $1 / $4 }' | range_of)" \
            "$(cut -d' ' -f2 "$d/a$n" | median_of)" "$(cut -d' ' -f3 "$d/a$n" | median_of)"
        n=$((n + 1))
    done < "$d/labels"
    row "$b_label" "$b_median" "1.00  1.00  1.00" "$(cut -d' ' -f2 "$d/b" | median_of)" \
        "$(cut -d' ' -f3 "$d/b" | median_of)"
}

profile() {
    [ "${PROFILE:-1}" = 0 ] || sh "$here/profile_shares.sh" "  profile of $1" sh -c "$2"
}

# Compares the digests of up to 24 lines of the list named, spread over it, with what the core's
# own program prints for the same files; names that the list escapes are passed over.
sample_digests() {
    core="$(dirname "$tool")/Tarvelix-1"
    [ -x "$core" ] || { echo "  no $core: digests not sampled"; return 0; }
    lines=$(wc -l < "$1")
    step=$((lines / 24 + 1))
    checked=0
    awk -v step="$step" 'NR % step == 1 && substr($0, 1, 1) != "\\"' "$1" > "$work/sample"
    while IFS= read -r line; do
        name=${line#*  }
        want=$("$core" 256 "$name" | sed -n 's/^Hash Value = //p' | tr 'A-F' 'a-f')
        [ "${line%%  *}" = "$want" ] || { echo "digest of $name differs from the core's" >&2; exit 1; }
        checked=$((checked + 1))
    done < "$work/sample"
    echo "  $checked digests printed by tarvelixsum sampled against $core: all the same"
}

# An SVG of MiB/s against the number of jobs, from "LABEL<TAB>SECONDS" lines whose label ends
# in "-j N", with the floor and the peers as horizontal lines: plot_scaling MIB TITLE OUT.
plot_scaling() {
    awk -F '\t' -v mib="$1" -v title="$2" '
        BEGIN { nj = 0; nl = 0; top = 0 }
        function x(i) { return 80 + i * 560 / (nj > 1 ? nj - 1 : 1) }
        function y(v) { return 330 - v * 280 / top }
        { rate = mib / $2 }
        $1 ~ /-j [0-9]+\)?$/ { j = $1; sub(/.*-j /, "", j); sub(/\)/, "", j); js[nj] = j; rs[nj++] = rate }
        $1 !~ /-j [0-9]+\)?$/ { ln[nl] = $1; lr[nl++] = rate }
        { if (rate > top) top = rate }
        END {
            top = top > 0 ? top * 1.1 : 1
            printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"900\" height=\"380\" font-family=\"sans-serif\" font-size=\"12\">\n"
            printf "<rect width=\"900\" height=\"380\" fill=\"white\"/>\n"
            printf "<text x=\"450\" y=\"20\" text-anchor=\"middle\" font-size=\"13\">%s</text>\n", title
            printf "<line x1=\"80\" y1=\"330\" x2=\"640\" y2=\"330\" stroke=\"black\"/>\n"
            printf "<line x1=\"80\" y1=\"50\" x2=\"80\" y2=\"330\" stroke=\"black\"/>\n"
            for (k = 0; k <= 4; ++k) {
                v = top * k / 4
                printf "<text x=\"74\" y=\"%.0f\" text-anchor=\"end\">%.0f</text>\n", y(v) + 4, v
                printf "<line x1=\"80\" y1=\"%.0f\" x2=\"640\" y2=\"%.0f\" stroke=\"#dddddd\"/>\n", y(v), y(v)
            }
            printf "<text x=\"20\" y=\"190\" transform=\"rotate(-90 20 190)\" text-anchor=\"middle\">MiB/s (higher is better)</text>\n"
            printf "<text x=\"360\" y=\"365\" text-anchor=\"middle\">tarvelixsum -c -j N</text>\n"
            pts = ""
            for (i = 0; i < nj; ++i) {
                pts = pts sprintf("%.0f,%.0f ", x(i), y(rs[i]))
                printf "<text x=\"%.0f\" y=\"346\" text-anchor=\"middle\">%s</text>\n", x(i), js[i]
                printf "<circle cx=\"%.0f\" cy=\"%.0f\" r=\"4\" fill=\"#4477aa\"/>\n", x(i), y(rs[i])
                printf "<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">%.0f</text>\n", x(i), y(rs[i]) - 8, rs[i]
            }
            printf "<polyline points=\"%s\" fill=\"none\" stroke=\"#4477aa\" stroke-width=\"2\"/>\n", pts
            split("#228833 #ee6677 #aa3377 #ccbb44 #66ccee #bbbbbb", colour, " ")
            for (i = 0; i < nl; ++i) {
                printf "<line x1=\"80\" y1=\"%.0f\" x2=\"640\" y2=\"%.0f\" stroke=\"%s\" stroke-dasharray=\"6 4\" stroke-width=\"2\"/>\n", y(lr[i]), y(lr[i]), colour[i + 1]
                printf "<line x1=\"655\" y1=\"%d\" x2=\"685\" y2=\"%d\" stroke=\"%s\" stroke-dasharray=\"6 4\" stroke-width=\"2\"/>\n", 70 + 22 * i, 70 + 22 * i, colour[i + 1]
                printf "<text x=\"692\" y=\"%d\" font-size=\"11\">%s (%.0f)</text>\n", 74 + 22 * i, ln[i], lr[i]
            }
            printf "</svg>\n"
        }' "$work/medians" > "$3"
    echo "  wrote $3"
}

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
        # As many processes as processors, each with its share of the files.
        p="xargs -0 -P $processors -n $((2000 / processors + 1))"
        ( cd "$work/files" && printf '%s\0' f* ) > "$work/fnames"
        pf="cd $work/files && $p"
        set -- "tarvelixsum (-j $processors)" "$tool $f" "tarvelixsum -j 1" "$tool -j 1 $f"
        [ -z "$baseline" ] || set -- "$@" "baseline -j 1" "$baseline -j 1 $f"
        set -- "$@" "xargs -P $processors b3sum --num-threads 1" \
            "$pf b3sum --num-threads 1 < $work/fnames" \
            "xargs -P $processors sha256sum" "$pf sha256sum < $work/fnames" \
            "b3sum --num-threads 1" "b3sum --num-threads 1 $f" "b3sum" "b3sum $f"
        run_workload "2,000 files of 256 KiB" 500 "xargs -P $processors cat (the floor)" \
            "$pf cat < $work/fnames" "$@"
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
        sample_digests "$work/sums"
        x="xargs -0 -s 2000000"
        p="xargs -0 -P $processors -n 2000"
        # The command lines xargs makes of the names run one after another, each ending with its
        # own last file: the yardstick of the names through xargs is each of them read in turn
        # by xargs -P of cat.
        each='printf "%s\0" "$@" | '"$p cat"
        floor="$p cat < $work/names"
        set -- "tarvelixsum -c (-j $processors)" "$tool -c --quiet $work/sums" \
            "tarvelixsum (-j $processors), names by xargs" "$x $tool < $work/names" \
            "  the floor of those command lines in turn" "$x sh -c '$each' sh < $work/names" \
            "tarvelixsum -j 1 -c" "$tool -j 1 -c --quiet $work/sums"
        [ -z "$baseline" ] || set -- "$@" "baseline -j 1 -c" "$baseline -j 1 -c --quiet $work/sums"
        set -- "$@" "xargs -P $processors tarvelixsum -j 1" "$p $tool -j 1 < $work/names" \
            "xargs -P $processors b3sum --num-threads 1" "$p b3sum --num-threads 1 < $work/names" \
            "xargs -P $processors sha256sum" "$p sha256sum < $work/names" \
            "b3sum --num-threads 1 -c" "b3sum --num-threads 1 -c --quiet $work/b3sums"
        run_workload "$count files of $tree, checked (-c) and hashed" "$mib" \
            "xargs -P $processors cat (the floor)" "$floor" "$@"
        set --
        for j in 1 2 4 8 "$processors"; do
            set -- "$@" "tarvelixsum -c -j $j" "$tool -c --quiet -j $j $work/sums"
        done
        set -- "$@" "xargs -P $processors b3sum --num-threads 1" "$p b3sum --num-threads 1 < $work/names"
        run_workload "$count files of $tree, checked (-c) at each -j" "$mib" \
            "xargs -P $processors cat (the floor)" "$floor" "$@"
        [ -z "${PLOT:-}" ] || plot_scaling "$mib" \
            "tarvelixsum -c on $count cached files ($mib MiB), $processors processors, load $load" "$PLOT"
        profile "tarvelixsum -j 1 -c" "$tool -j 1 -c --quiet $work/sums"
        profile "tarvelixsum -c" "$tool -c --quiet $work/sums"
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
