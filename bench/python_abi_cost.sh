#!/bin/sh
# SPDX-License-Identifier: MIT
# What the stable ABI costs the Python module, counted in instructions rather than timed, so
# that a busy machine does not blur a difference of a few per cent: valgrind's callgrind counts
# the instructions of hash_many on 10,000 messages of 64 bytes (as a list of bytes, and as one
# buffer with lengths) through two builds of the module, the stable-ABI one and one on the
# interpreter's own ABI. Each count is the difference of a run with 10 calls and one with none,
# so the interpreter's start is left out; a fixed PYTHONHASHSEED makes the interpreter's own
# work the same from run to run. (Under valgrind the core takes a narrower backend than
# natively, which adds the same instructions to both builds.)
#
# usage: bench/python_abi_cost.sh STABLE_PACKAGE_DIR VERSION_ABI_PACKAGE_DIR [PYTHON]
#   for example: bench/python_abi_cost.sh build/release/python/tarvelix \
#                  build/release/python/version-abi/tarvelix
set -eu
stable=$1 version=$2 python=${3:-/usr/bin/python3}
command -v valgrind >/dev/null || { echo "needs valgrind (Debian: apt-get install valgrind)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/drive.py" <<'PY'
import glob, importlib.machinery, importlib.util, os, sys
folder, form, calls = sys.argv[1], sys.argv[2], int(sys.argv[3])
path = next(p for s in importlib.machinery.EXTENSION_SUFFIXES for p in glob.glob(os.path.join(folder, "_tarvelix" + s)))
found = importlib.util.spec_from_file_location("measured._tarvelix", path)
module = importlib.util.module_from_spec(found)
found.loader.exec_module(module)
messages = [bytes([i % 256]) * 64 for i in range(10_000)]
joined, sizes = b"".join(messages), [64] * 10_000
for _ in range(calls):
    module.hash_many(messages) if form == "list" else module.hash_many(joined, lengths=sizes)
PY
count() {  # folder form calls: the instructions valgrind collected
  PYTHONHASHSEED=0 valgrind --tool=callgrind --callgrind-out-file="$work/out" "$python" "$work/drive.py" "$@" 2>&1 |
    sed -n 's/.*Collected : *//p'
}
per_call() { echo "($(count "$1" "$2" 10) - $(count "$1" "$2" 0)) / 10" | bc; }
for form in list buffer; do
  a=$(per_call "$stable" $form)
  b=$(per_call "$version" $form)
  echo "hash_many ($form) of 10,000 x 64 B: stable ABI $a instructions a call, own ABI $b;" \
    "stable / own = $(echo "scale=4; $a / $b" | bc)"
done
