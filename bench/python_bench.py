#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Ratios of the tarvelix module's speed to its baselines, all measured in one run.

  1. hexdigest of 1 GiB through the module against tarvelix_update in C over the same bytes
     (the C functions of libtarvelix as a shared library, built from the same sources, called
     once through ctypes; --library names it): the module's share of the C speed, target >= 0.95.
  2. two threads each hashing 256 MiB against one thread hashing both: target <= 0.6 (the GIL
     is released while the core runs).
  3. hash_many on 10,000 messages of 64 bytes against a Python loop of tarvelix_256(m).digest()
     (target >= 5 where the core's lanes are wide: AVX-512, or AVX2 with GFNI) and against a loop
     of hashlib.sha256(m).digest(); and against one tarvelix_hash_many call in C. The same
     messages lying end to end in one buffer, hash_many(buffer, lengths=...), against the loop.
  4. with --against PACKAGE_DIR (the module built on the interpreter's own ABI): the stable-ABI
     module's times over that one's, for 1 and 3 (target: at most 1.03, a cost under 3 %).

Each time is the best of --repeat runs (of 3 in each round of parts 3 and 4, which run 3 x --repeat
rounds). Run with the module importable, for example
  cmake --preset shared && cmake --build --preset shared --target tarvelix
  cmake --build --preset release --target tarvelix_python_version_abi
  PYTHONPATH=build/release/python /usr/bin/python3 bench/python_bench.py \
    --library build/shared/hash/libtarvelix.so --against build/release/python/version-abi/tarvelix
"""

import argparse
import ctypes
import glob
import hashlib
import importlib.machinery
import importlib.util
import os
import statistics
import threading
import time

import tarvelix
import tarvelix._tarvelix


# The clock of every single-thread figure: the wall clock, or with --cpu-time the calling
# thread's processor time, which leaves out the time other jobs take the processor away (the
# two-thread figure always uses the wall clock).
clock = time.perf_counter


def best(function, repeat, timer=None):
    timer = timer or clock
    times = []
    for _ in range(repeat):
        start = timer()
        function()
        times.append(timer() - start)
    return min(times)


def other_build(package_dir):
    """The compiled module of another build, loaded beside the one imported as tarvelix."""
    suffixes = importlib.machinery.EXTENSION_SUFFIXES
    paths = [p for suffix in suffixes for p in glob.glob(os.path.join(package_dir, "_tarvelix" + suffix))]
    if not paths:
        raise SystemExit(f"no _tarvelix extension for this interpreter in {package_dir}")
    found = importlib.util.spec_from_file_location("tarvelix_against._tarvelix", paths[0])
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module, paths[0]


def lanes_of_this_processor():
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            flags = next((line.split() for line in cpuinfo if line.startswith("flags")), [])
    except OSError:
        return "unknown"
    if "avx512f" in flags and "avx512bw" in flags:
        return "AVX-512 (64 lanes)"
    if "avx2" in flags and "gfni" in flags:
        return "AVX2 with GFNI (32 lanes)"
    return "portable (4 interleaved chains: no AVX-512, no GFNI)"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mib", type=int, default=1024, help="bytes of the first ratio")
    parser.add_argument("--thread-mib", type=int, default=256, help="bytes per thread")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--library", default="libtarvelix.so.1",
                        help="libtarvelix as a shared library, for the C baselines (the module exports"
                             " only its entry point)")
    parser.add_argument("--against", metavar="PACKAGE_DIR",
                        help="a build of the module on the interpreter's own ABI, for ratio 4")
    parser.add_argument("--cpu-time", action="store_true",
                        help="time single-thread figures by the thread's processor time (on a shared machine)")
    args = parser.parse_args()
    global clock
    if args.cpu_time:
        clock = time.thread_time

    try:
        core = ctypes.CDLL(args.library)
    except OSError as error:
        raise SystemExit(f"{error}: build it (cmake --preset shared && cmake --build --preset shared"
                         " --target tarvelix) and pass --library build/shared/hash/libtarvelix.so")
    core.tarvelix_init.argtypes = [ctypes.c_void_p, ctypes.c_int]
    core.tarvelix_update.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint64]
    core.tarvelix_final.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    core.tarvelix_hash_many.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p,
                                        ctypes.c_size_t, ctypes.c_char_p]
    state = ctypes.create_string_buffer(1024)  # room for the record, suitably aligned
    out = ctypes.create_string_buffer(64)

    print(f"lanes on this processor: {lanes_of_this_processor()}; {os.cpu_count()} processors;"
          f" load average {os.getloadavg()[0]:.1f}; module {tarvelix._tarvelix.__file__}")

    data = os.urandom(args.size_mib << 20)

    def c_update():
        core.tarvelix_init(state, 256)
        core.tarvelix_update(state, data, 8 * len(data))
        core.tarvelix_final(state, out)

    c_time = best(c_update, args.repeat)
    module_time = best(lambda: tarvelix.tarvelix_256(data).hexdigest(), args.repeat)
    assert tarvelix.tarvelix_256(data).digest() == out.raw[:32]
    print(f"1. hexdigest of {args.size_mib} MiB: module {len(data) / module_time / 1e9:.2f} GB/s,"
          f" C {len(data) / c_time / 1e9:.2f} GB/s; module / C speed = {c_time / module_time:.3f}"
          " (target >= 0.95)")
    if args.against:
        against, against_path = other_build(args.against)
        assert against.tarvelix_256(data).digest() == out.raw[:32]
        # Measured in turns, so that both see the same load.
        stable_big, version_big = [], []
        for _ in range(args.repeat):
            stable_big.append(best(lambda: tarvelix.tarvelix_256(data).hexdigest(), 1))
            version_big.append(best(lambda: against.tarvelix_256(data).hexdigest(), 1))
    del data

    pieces = [os.urandom(args.thread_mib << 20) for _ in range(2)]
    serial = best(lambda: [tarvelix.tarvelix_256(p).digest() for p in pieces], args.repeat, time.perf_counter)

    def two_threads():
        threads = [threading.Thread(target=lambda p=p: tarvelix.tarvelix_256(p).digest()) for p in pieces]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

    parallel = best(two_threads, args.repeat, time.perf_counter)
    print(f"2. two threads x {args.thread_mib} MiB: {parallel:.3f} s against one thread {serial:.3f} s;"
          f" two threads / one = {parallel / serial:.3f} (target <= 0.6)")
    del pieces

    # Figures 3 and 4 come from rounds: in each, every contender is timed (best of 3) one after the
    # other, and each ratio is of times from the same round, so a machine that gets busier or
    # quieter meanwhile affects both sides alike; printed as min / median / max over the rounds.
    messages = [os.urandom(64) for _ in range(10_000)]
    joined = b"".join(messages)
    sizes = [len(m) for m in messages]
    pointers = (ctypes.c_char_p * len(messages))(*messages)
    lengths = (ctypes.c_size_t * len(messages))(*[len(m) for m in messages])
    digests = ctypes.create_string_buffer(32 * len(messages))
    core.tarvelix_hash_many(256, pointers, lengths, len(messages), digests)
    assert tarvelix.hash_many(messages)[-1] == digests.raw[-32:]
    assert tarvelix.hash_many(joined, lengths=sizes) == tarvelix.hash_many(messages)
    contenders = {
        "many": lambda: tarvelix.hash_many(messages),
        "one buffer": lambda: tarvelix.hash_many(joined, lengths=sizes),
        "loop": lambda: [tarvelix.tarvelix_256(m).digest() for m in messages],
        "sha256 loop": lambda: [hashlib.sha256(m).digest() for m in messages],
        "C": lambda: core.tarvelix_hash_many(256, pointers, lengths, len(messages), digests),
    }
    if args.against:
        contenders["own ABI many"] = lambda: against.hash_many(messages)
        contenders["own ABI one buffer"] = lambda: against.hash_many(joined, lengths=sizes)
    rounds = [{name: best(run, 3) for name, run in contenders.items()} for _ in range(args.repeat * 3)]

    def spread(numerator, denominator, digits=2):
        ratios = sorted(r[numerator] / r[denominator] for r in rounds)
        return (f"{statistics.median(ratios):.{digits}f} (min {ratios[0]:.{digits}f},"
                f" max {ratios[-1]:.{digits}f})")

    print(f"3. hash_many of 10,000 x 64 B, {len(rounds)} rounds, median"
          f" {statistics.median(r['many'] for r in rounds) * 1e3:.2f} ms:"
          f" Python loop of tarvelix_256 / hash_many = {spread('loop', 'many')} (target >= 5);"
          f" hashlib.sha256 loop / hash_many = {spread('sha256 loop', 'many')};"
          f" C tarvelix_hash_many / hash_many = {spread('C', 'many', 3)}")
    print(f"   the same in one buffer, hash_many(buffer, lengths=...): Python loop / it ="
          f" {spread('loop', 'one buffer')}; C tarvelix_hash_many / it = {spread('C', 'one buffer', 3)}")
    if args.against:
        print(f"4. the stable ABI's cost, its time / the time on the interpreter's own ABI ({against_path})"
              " (target <= 1.03):")
        print(f"   hexdigest of {args.size_mib} MiB, best of each: {min(stable_big) / min(version_big):.3f}")
        print(f"   hash_many of 10,000 x 64 B: {spread('many', 'own ABI many', 3)}")
        print(f"   hash_many of one buffer: {spread('one buffer', 'own ABI one buffer', 3)}")


if __name__ == "__main__":
    main()
