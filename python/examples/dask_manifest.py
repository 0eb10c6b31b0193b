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

Without --scheduler it starts a LocalCluster of N worker processes on this machine. A file that
cannot be read is named on standard error and left out, and the exit status is then 1.
"""

import argparse
import contextlib
import os
import stat
import sys
import tempfile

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
    return is escaped and the line marked with a leading backslash."""
    if any(byte in name for byte in b"\\\n\r"):
        name = name.replace(b"\\", b"\\\\").replace(b"\n", b"\\n").replace(b"\r", b"\\r")
        return b"\\" + digest.encode("ascii") + b"  " + name + b"\n"
    return digest.encode("ascii") + b"  " + name + b"\n"


def write_manifest(path, lines):
    """Writes the manifest whole or not at all: a temporary file beside it, then renamed."""
    folder = os.path.dirname(os.path.abspath(path))
    descriptor, temporary = tempfile.mkstemp(dir=folder, prefix=".manifest-")
    try:
        with os.fdopen(descriptor, "wb") as file:
            file.writelines(lines)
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

    from dask.distributed import Client, LocalCluster, as_completed

    tree = os.fsencode(args.tree)
    errors = []
    files = list_files(tree, os.path.abspath(os.fsencode(args.manifest)), errors)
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

    write_manifest(args.manifest, [manifest_line(digests[name], name) for name in sorted(digests)])
    for name, error in sorted(errors):
        print(f"{PROGRAM}: {shown(name)}: {error}", file=sys.stderr)
    total = sum(size for _, size in files)
    print(f"{PROGRAM}: {len(digests)} files, {total} bytes, {len(batches)} tasks on {workers} "
          f"workers", file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
