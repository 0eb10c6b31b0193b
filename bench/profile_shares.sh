#!/bin/sh
# SPDX-License-Identifier: MIT
# Where a command's time goes, from a sampled profile (perf's software clock, which works where
# the hardware counters do not, such as in most virtual machines): the share of the samples in
# hashing (the core's code), in the tool's own work, in the kernel's copy of file data, in page
# faults and mapping, in the rest of the system calls (opening, closing, status, entry and exit),
# and in scheduling. One line, the shares in percent.
#
# usage: bench/profile_shares.sh LABEL COMMAND [ARG]...
set -eu

label=$1
shift
command -v perf >/dev/null || { echo "$label: no perf, no profile"; exit 0; }
data=$(mktemp "${TMPDIR:-/tmp}/profile-shares.XXXXXX")
trap 'rm -f "$data"' EXIT INT TERM
if ! perf record -q -e cpu-clock -F 997 -g -o "$data" -- "$@" > /dev/null 2>&1; then
    echo "$label: perf record failed (perf_event_paranoid?), no profile"
    exit 0
fi
# Each sample is a header line and its stack, innermost frame first, then a blank line. The
# innermost frame says copy and user code apart; the frames below it say why the kernel ran.
perf script -i "$data" 2> /dev/null | awk -v label="$label" '
function classify(   kind) {
    if (frames == 0) return
    if (leaf_user) {
        kind = leaf ~ /^tarvelix::|^blake3_|^compress_|^hash_many/ ? "hash" : "tool"
    } else if (stack ~ / (schedule|__schedule|finish_task_switch[^ ]*|futex_wait[^ ]*) /) {
        kind = "sched"
    } else if (leaf ~ /^(_copy_to_iter|copy_page_to_iter|rep_movs_alternative|copy_user_[a-z_]+|__pi_memcpy|memcpy[a-z_]*)$/) {
        kind = "copy"
    } else if (stack ~ / (asm_exc_page_fault|exc_page_fault|ksys_mmap_pgoff|vm_mmap_pgoff|__vm_munmap|__x64_sys_munmap|__x64_sys_madvise) /) {
        kind = "fault"
    } else {
        kind = "sys"
    }
    count[kind]++
    total++
}
/^[^ \t]/ { classify(); frames = 0; stack = " "; leaf = ""; leaf_user = 0; next }
/^[ \t]*$/ { next }
{
    sym = $2
    sub(/\+0x[0-9a-f]+$/, "", sym)
    dso = $NF
    if (frames == 0) { leaf = sym; leaf_user = dso !~ /kernel/ }
    stack = stack sym " "
    frames++
}
END {
    classify()
    if (total == 0) { print label ": no samples"; exit }
    printf "%s: hashing %.0f%%, tool %.0f%%, kernel copy %.0f%%, page faults and mapping %.0f%%, other system calls %.0f%%, scheduling %.0f%% (%d samples)\n", label, 100 * count["hash"] / total, 100 * count["tool"] / total, 100 * count["copy"] / total, 100 * count["fault"] / total, 100 * count["sys"] / total, 100 * count["sched"] / total, total
}'
