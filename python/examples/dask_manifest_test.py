#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Dask example of docs/at-scale.md on a LocalCluster of worker processes: over a tree of
awkward names and sizes, its manifest is byte for byte what tarvelixsum prints for the sorted
list of the files, with the mode the umask gives, tarvelixsum -c passes it, and catches a file
changed afterwards; a failed run (a mistyped tree, an empty one) leaves the manifest as it was,
a pipe named as the manifest is written into, and without Dask's distributed the example says
which package to install.

    dask_manifest_test.py TARVELIXSUM

Skips (printing "skipped: ...") where Dask's distributed is not installed.
"""

import contextlib
import os
import stat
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
    b"-": 5,             # a name that, alone on a manifest line, means standard input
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


def run_example(*arguments, prelude=""):
    """The example's status and standard error; prelude runs first in its interpreter."""
    code = (f"import runpy, sys\n{prelude}\n"
            f"sys.argv = [{EXAMPLE!r}] + sys.argv[1:]\n"
            f"runpy.run_path({EXAMPLE!r}, run_name='__main__')\n")
    done = subprocess.run([sys.executable, "-c", code, *arguments], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False,
                          timeout=240)
    return done.returncode, done.stderr.decode(errors="replace")


def check(tarvelixsum, manifest, tree):
    """tarvelixsum -c --quiet on the manifest, in the tree: (status, output)."""
    done = subprocess.run([tarvelixsum, "-c", "--quiet", manifest], cwd=tree,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, check=False)
    return done.returncode, done.stdout


def without_dask(failures, scratch):
    # Told which package to install, not a traceback; runs where Dask is missing too.
    status, errors = run_example(os.path.join(scratch, "tree"), os.path.join(scratch, "M"),
                                 prelude="sys.modules['dask.distributed'] = None")
    if status != 1 or "apt-get install python3-distributed" not in errors or "Traceback" in errors:
        failures.append(f"without distributed: status {status}:\n{errors}")


def failed_runs_leave_the_manifest(failures, tarvelixsum, scratch, tree, manifest):
    """A mistyped tree and an empty one fail (the empty one with the status tarvelixsum -c gives
    a manifest of no lines) and leave the earlier manifest as it was."""
    with open(manifest, "rb") as file:
        before = file.read()
    empty_tree = os.path.join(scratch, "empty-tree")
    os.makedirs(os.path.join(empty_tree, "folder"))
    os.symlink("folder", os.path.join(empty_tree, "link"))
    empty_manifest = os.path.join(scratch, "EMPTY")
    open(empty_manifest, "wb").close()
    empty_status, _ = check(tarvelixsum, empty_manifest, empty_tree)
    for name, where, status, says in [
        ("a mistyped tree", os.path.join(scratch, "no-such-tree"), 1, "No such file or directory"),
        ("an empty tree", empty_tree, empty_status, "no regular files"),
    ]:
        got, errors = run_example("--workers", "1", where, manifest)
        with open(manifest, "rb") as file:
            after = file.read()
        if got != status or says not in errors or "not written" not in errors or after != before:
            failures.append(f"{name}: status {got} (expected {status}), the manifest "
                            f"{'kept' if after == before else 'changed'}:\n{errors}")


def main():
    tarvelixsum = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        without_dask(failures, scratch)
        try:
            import distributed  # noqa: F401
        except ImportError:
            for failure in failures:
                print("FAIL:", failure)
            print("skipped: Dask's distributed is not installed (Debian: python3-distributed)")
            return 1 if failures else 0
        tree = os.path.join(os.fsencode(scratch), b"tree")
        manifest = os.path.join(scratch, "MANIFEST")
        make_tree(tree)
        # The manifest gets the mode the umask gives a new file, as a redirection would.
        old_umask = os.umask(0o027)
        try:
            # Small batches, so that the files spread over many tasks and all the workers.
            status, summary = run_example("--workers", "3", "--batch-bytes", str(256 << 10),
                                          "--batch-files", "16", tree, manifest)
        finally:
            os.umask(old_umask)
        if status != 0 or f"{len(FILES)} files," not in summary or "on 3 workers" not in summary:
            failures.append(f"the example exited with {status}:\n{summary}")
        else:
            with open(manifest, "rb") as file:
                got = file.read()
            # A top-level "-" is named "./-": as "-", tarvelixsum -c would read standard input.
            names = [b"./-" if name == b"-" else name for name in sorted(FILES)]
            expected = subprocess.run([tarvelixsum, "--", *names], cwd=tree,
                                      stdout=subprocess.PIPE, check=True).stdout
            if got != expected:
                failures.append(f"the manifest differs from tarvelixsum's lines:\n--- got\n"
                                f"{got!r}\n--- tarvelixsum\n{expected!r}")
            mode = stat.S_IMODE(os.stat(manifest).st_mode)
            if mode != 0o640:
                failures.append(f"the manifest's mode is {mode:o}, not 640 (umask 027)")
            status, output = check(tarvelixsum, manifest, tree)
            if status != 0 or output:
                failures.append(f"tarvelixsum -c: status {status}: {output!r}")
            failed_runs_leave_the_manifest(failures, tarvelixsum, scratch, tree, manifest)
            writes_into_a_pipe(failures, scratch, tree, got)
            with open(os.path.join(tree, b"a/block"), "r+b") as file:
                file.write(b"!")
            status, output = check(tarvelixsum, manifest, tree)
            if status != 1 or not output.startswith(b"a/block: FAILED\n"):
                failures.append(f"a changed file: status {status}: {output!r}")
    for failure in failures:
        print("FAIL:", failure)
    print(f"{'FAILED' if failures else 'PASSED'}: the Dask manifest of {len(FILES)} files")
    return 1 if failures else 0


def writes_into_a_pipe(failures, scratch, tree, expected):
    """A manifest path naming a pipe is written into, not replaced by a regular file. The read
    end is open before the run (so the example's open does not wait) and the manifest fits the
    pipe's buffer, so the example never waits on this reader."""
    pipe = os.path.join(scratch, "PIPE")
    os.mkfifo(pipe)
    reader = os.open(pipe, os.O_RDONLY | os.O_NONBLOCK)
    try:
        status, errors = run_example("--workers", "1", tree, pipe)
        received = b""
        with contextlib.suppress(BlockingIOError):
            while chunk := os.read(reader, 1 << 16):
                received += chunk
    finally:
        os.close(reader)
    if status != 0 or not stat.S_ISFIFO(os.lstat(pipe).st_mode) or received != expected:
        failures.append(f"a pipe as the manifest: status {status}, still a pipe: "
                        f"{stat.S_ISFIFO(os.lstat(pipe).st_mode)}, {len(received)} bytes read "
                        f"of {len(expected)}:\n{errors}")


if __name__ == "__main__":
    sys.exit(main())
