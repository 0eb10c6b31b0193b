#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Dask example of docs/at-scale.md on a LocalCluster of worker processes: over a tree of
awkward names and sizes, its manifest is byte for byte what tarvelixsum prints for the sorted
list of the files, tarvelixsum -c passes it, and catches a file changed afterwards.

    dask_manifest_test.py TARVELIXSUM

Skips (printing "skipped: ...") where Dask's distributed is not installed.
"""

import os
import subprocess
import sys
import tempfile

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dask_manifest.py")

# Sizes around the block (64 bytes), the example's batches and tarvelixsum's mapped reads.
FILES = {
    b"empty": 0,
    b"one": 1,
    b"a.txt": 63,        # sorts before "a/...": '.' is below '/'
    b"a/block": 64,
    b"a/b/c/deep": 65,
    b"a space": 4096,
    b"-dash": 100,
    b"back\\slash": 10,
    b"line\nfeed": 11,
    b"carriage\rreturn": 12,
    b"not-utf8-\xff\xfe": 13,
    b"big/mapped": 300_000,
    b"big/large": 3 << 20,
}
FILES.update({b"many/%03d" % i: i for i in range(200)})


def make_tree(tree):
    for name, size in FILES.items():
        path = os.path.join(tree, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as file:
            file.write(bytes((i * 131 + len(name)) & 0xFF for i in range(size)))
    # Neither listed nor followed: a link, an empty folder.
    os.symlink(b"one", os.path.join(tree, b"link-to-one"))
    os.makedirs(os.path.join(tree, b"empty-folder"))


def main():
    try:
        import distributed  # noqa: F401
    except ImportError:
        print("skipped: Dask's distributed is not installed (Debian: python3-distributed)")
        return 0
    tarvelixsum = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        tree = os.path.join(os.fsencode(scratch), b"tree")
        manifest = os.path.join(scratch, "MANIFEST")
        make_tree(tree)
        # Small batches, so that the files spread over many tasks and all the workers.
        done = subprocess.run([sys.executable, EXAMPLE, "--workers", "3", "--batch-bytes",
                               str(256 << 10), "--batch-files", "16", tree, manifest],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False,
                              timeout=240)
        summary = done.stderr.decode(errors="replace")
        if done.returncode != 0 or f"{len(FILES)} files," not in summary or \
                "on 3 workers" not in summary:
            failures.append(f"the example exited with {done.returncode}:\n{summary}")
        else:
            with open(manifest, "rb") as file:
                got = file.read()
            expected = subprocess.run([tarvelixsum, "--", *sorted(FILES)], cwd=tree,
                                      stdout=subprocess.PIPE, check=True).stdout
            if got != expected:
                failures.append(f"the manifest differs from tarvelixsum's lines:\n--- got\n"
                                f"{got!r}\n--- tarvelixsum\n{expected!r}")
            check = subprocess.run([tarvelixsum, "-c", "--quiet", manifest], cwd=tree,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
            if check.returncode != 0 or check.stdout:
                failures.append(f"tarvelixsum -c: status {check.returncode}: {check.stdout!r}")
            with open(os.path.join(tree, b"a/block"), "r+b") as file:
                file.write(b"!")
            check = subprocess.run([tarvelixsum, "-c", "--quiet", manifest], cwd=tree,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
            if check.returncode != 1 or check.stdout != b"a/block: FAILED\n":
                failures.append(f"a changed file: status {check.returncode}: {check.stdout!r}")
    for failure in failures:
        print("FAIL:", failure)
    print(f"{'FAILED' if failures else 'PASSED'}: the Dask manifest of {len(FILES)} files")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
