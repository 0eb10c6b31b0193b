#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Hashes every file of a tree on a Dask cluster and writes a manifest that tarvelixsum checks.

Tarvelix-1 is NOT secure: anyone can make other files with the same digests. A manifest made
here catches accidental corruption (a bad disk, a truncated copy), never tampering.

The files are gathered into batches by size, the largest first, and each batch is one task: a
worker opens its files one after another and hashes each with tarvelix.file_digest, streaming
it through one buffer. The workers must see the tree at the same path (a shared file system).
The manifest lists the regular files (symbolic links are not followed), named relative to the
tree in tarvelixsum's format and in the byte order of their names, the order in which
tarvelixsum prints them for a sorted list; check it with

    cd TREE && tarvelixsum -c MANIFEST

usage: dask_manifest.py [--scheduler ADDRESS | --workers N] [--threads N] [--bits BITS]
                        [--batch-bytes N] [--batch-files N] TREE MANIFEST

Without --scheduler it starts a LocalCluster of N worker processes on this machine. A run
that fails (a tree or a file that cannot be read, a tree with no regular files, a cluster that
fails) names the reason on standard error, exits with status 1 and leaves MANIFEST as it was;
a run that succeeds replaces it whole.
"""

import argparse
import contextlib
import itertools
import os
import stat
import sys

PROGRAM = os.path.basename(sys.argv[0])


def list_files(tree, skip, errors):
    """(name, size) of every regular file under tree, names relative to it, as bytes."""
    files = []

    def unreadable(error):
        errors.append((os.fsencode(error.filename or tree), error.strerror or str(error)))

    for top, folders, names in os.walk(tree, onerror=unreadable):
        folders.sort()
        for name in names:
            path = os.path.join(top, name)
            try:
                status = os.lstat(path)
            except OSError as error:
                unreadable(error)
                continue
            if stat.S_ISREG(status.st_mode) and os.path.abspath(path) != skip:
                files.append((os.path.relpath(path, tree), status.st_size))
    return files


def partition(files, batch_bytes, batch_files):
    """Lists of names of about batch_bytes or batch_files each, the largest files first.

    A large file makes a batch of its own; small ones are gathered so that each task is worth
    its round trip to the scheduler. Largest first, the longest tasks start early and the run
    does not end waiting on one of them.
    """
    batches, batch, size_of_batch = [], [], 0
    for name, size in sorted(files, key=lambda file: file[1], reverse=True):
        if batch and (size_of_batch + size > batch_bytes or len(batch) == batch_files):
            batches.append(batch)
            batch, size_of_batch = [], 0
        batch.append(name)
        size_of_batch += size
    if batch:
        batches.append(batch)
    return batches


def hash_batch(tree, names, bits):
    """Runs on a worker: (name, hex digest or None, error or None) for each file of a batch."""
    import tarvelix  # where the task runs: the client itself needs only Dask

    results = []
    for name in names:
        try:
            with open(os.path.join(tree, name), "rb") as file:
                results.append((name, tarvelix.file_digest(file, bits).hexdigest(), None))
        except OSError as error:
            results.append((name, None, error.strerror or str(error)))
    return results


def manifest_line(digest, name):
    """A line as tarvelixsum writes it: a name holding a backslash, a line feed or a carriage
    return is escaped and the line marked with a leading backslash. A file named "-" at the top
    of the tree is written "./-", since tarvelixsum -c reads "-" as standard input."""
    if name == b"-":
        name = b"./-"
    if any(byte in name for byte in b"\\\n\r"):
        name = name.replace(b"\\", b"\\\\").replace(b"\n", b"\\n").replace(b"\r", b"\\r")
        return b"\\" + digest.encode("ascii") + b"  " + name + b"\n"
    return digest.encode("ascii") + b"  " + name + b"\n"


def write_manifest(path, lines):
    """Writes the manifest whole or not at all: a temporary file beside it, then renamed over it.

    The temporary file gets the mode the umask gives a new file, as a shell redirection would
    make the manifest. A path that names something other than a regular file (a terminal, a
    pipe, /dev/stdout) is written into as it is, never replaced.
    """
    with contextlib.suppress(FileNotFoundError):
        if not stat.S_ISREG(os.stat(path).st_mode):
            with open(path, "wb") as file:
                file.writelines(lines)
            return
    folder, base = os.path.split(path)
    for attempt in itertools.count():
        temporary = os.path.join(folder, f".{base}.{os.getpid()}.{attempt}.tmp")
        try:
            descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC,
                                 0o666)
            break
        except FileExistsError:
            continue
    try:
        with os.fdopen(descriptor, "wb") as file:
            file.writelines(lines)
            file.flush()
            os.fsync(file.fileno())
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def shown(name):
    return os.fsdecode(name).encode("unicode_escape", "backslashreplace").decode("ascii")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("tree", help="the folder to hash")
    parser.add_argument("manifest", help="the manifest to write (outside the tree is best; "
                                         "inside, it is not listed itself)")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", help="the address of a running cluster's scheduler")
    where.add_argument("--workers", type=int, default=os.cpu_count() or 1,
                       help="worker processes of a local cluster (default: the processors)")
    parser.add_argument("--threads", type=int, default=1,
                        help="threads per local worker (file_digest releases the GIL)")
    parser.add_argument("--bits", type=int, default=256, choices=(224, 256, 384, 512))
    parser.add_argument("--batch-bytes", type=int, default=256 << 20,
                        help="bytes of files per task (default 256 MiB)")
    parser.add_argument("--batch-files", type=int, default=1000, help="files per task at most")
    args = parser.parse_args()
    if args.workers < 1 or args.threads < 1 or args.batch_bytes < 1 or args.batch_files < 1:
        parser.error("--workers, --threads, --batch-bytes and --batch-files must be at least 1")

    try:
        from dask.distributed import Client, LocalCluster, as_completed
    except ImportError as error:
        print(f"{PROGRAM}: Dask's distributed is not installed ({error}); on Debian: "
              f"apt-get install python3-distributed", file=sys.stderr)
        return 1

    tree = os.fsencode(args.tree)
    errors = []
    files = list_files(tree, os.path.abspath(os.fsencode(args.manifest)), errors)
    if errors:
        return failed(errors, args.manifest)
    if not files:
        # tarvelixsum -c refuses a manifest of no lines ("no properly formatted checksum lines
        # found", status 1): an empty tree is a failed run here too.
        print(f"{PROGRAM}: {shown(tree)}: no regular files to hash; {args.manifest} not written "
              f"(tarvelixsum -c refuses a manifest of no lines)", file=sys.stderr)
        return 1
    batches = partition(files, args.batch_bytes, args.batch_files)

    with contextlib.ExitStack() as stack:
        if args.scheduler:
            client = stack.enter_context(Client(args.scheduler))
        else:
            # On this machine only: its scheduler and workers listen on the loopback address.
            cluster = stack.enter_context(
                LocalCluster(n_workers=args.workers, threads_per_worker=args.threads,
                             processes=True, host="127.0.0.1", dashboard_address=None))
            client = stack.enter_context(Client(cluster))
        workers = len(client.scheduler_info()["workers"])
        digests = {}
        futures = client.map(hash_batch, [tree] * len(batches), batches,
                             [args.bits] * len(batches))
        for future in as_completed(futures):
            for name, digest, error in future.result():
                if error is None:
                    digests[name] = digest
                else:
                    errors.append((os.path.join(tree, name), error))
            future.release()

    if errors:
        return failed(errors, args.manifest)
    write_manifest(args.manifest, [manifest_line(digests[name], name) for name in sorted(digests)])
    total = sum(size for _, size in files)
    print(f"{PROGRAM}: {len(digests)} files, {total} bytes, {len(batches)} tasks on {workers} "
          f"workers", file=sys.stderr)
    return 0


def failed(errors, manifest):
    """Names every error and leaves the manifest as it was: a manifest without the files that
    failed would pass tarvelixsum -c while leaving them unchecked."""
    for name, error in sorted(errors):
        print(f"{PROGRAM}: {shown(name)}: {error}", file=sys.stderr)
    print(f"{PROGRAM}: {manifest} not written: {len(errors)} error(s)", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
