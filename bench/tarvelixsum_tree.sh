#!/bin/sh
# tarvelixsum against b3sum (one thread and all) and sha256sum on a real tree of files (by
# default /usr/lib and /usr/share: about 120,000 files, median 2 KiB, a few over 100 MB), cached.
# Whole commands are timed by farm-bench, each paired with b3sum --num-threads 1, in two forms:
# checking a list of checksums (one process), and hashing the names through xargs.
#
# usage: bench/tarvelixsum_tree.sh [path/to/tarvelixsum] [runs] [directory]...
set -eu

tool=$(realpath "${1:-build/release/tarvelixsum/tarvelixsum}")
runs=${2:-3}
[ $# -gt 2 ] && { shift 2; dirs="$*"; } || dirs="/usr/lib /usr/share"
[ -x "$tool" ] || { echo "no executable at $tool (build the release preset first)" >&2; exit 1; }
command -v b3sum >/dev/null || { echo "needs b3sum (apt-get install -y b3sum)" >&2; exit 1; }
command -v farm-bench >/dev/null || { echo "needs farm-bench" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvelixsum-tree.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# shellcheck disable=SC2086
find $dirs -type f -readable -print0 > "$work/names"
xargs -0 -s 2000000 cat < "$work/names" > /dev/null  # in the page cache from here on
xargs -0 -s 2000000 "$tool" < "$work/names" > "$work/sums"
xargs -0 -s 2000000 b3sum < "$work/names" > "$work/b3sums"
printf '%d files, %s MiB\n' "$(wc -l < "$work/sums")" \
    "$(xargs -0 -s 2000000 stat -c %s < "$work/names" | awk '{ t += $1 } END { printf "%.0f", t / 1048576 }')"

yardstick="sh -c 'b3sum --num-threads 1 -c --quiet $work/b3sums'"
bench() {
    echo "== $1 (B: b3sum --num-threads 1 -c)"
    shift
    farm-bench -n "$runs" --timeout 900 --vs "$yardstick" -- "$@" | grep -E '^(A|B) wall|^A/B wall'
}
bench "tarvelixsum -c" sh -c "$tool -c --quiet $work/sums"
bench "tarvelixsum -j 1 -c" sh -c "$tool -j 1 -c --quiet $work/sums"
bench "b3sum -c" sh -c "b3sum -c --quiet $work/b3sums"
bench "tarvelixsum, names through xargs" sh -c "xargs -0 -s 2000000 $tool < $work/names > /dev/null"
bench "sha256sum, names through xargs" sh -c "xargs -0 -s 2000000 sha256sum < $work/names > /dev/null"
