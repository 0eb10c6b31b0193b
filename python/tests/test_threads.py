# SPDX-License-Identifier: MIT
"""Threads: one Hasher shared by eight threads takes their calls one at a time, and Hashers in
different threads run independently. No clocks: every check is on digests alone."""

import random
import threading

import tarvelix

THREADS = 8


def run_together(work, count):
    """Runs work(i) in count threads started together; returns their results in order."""
    start = threading.Barrier(count)
    results = [None] * count
    errors = []

    def body(i):
        try:
            start.wait()
            results[i] = work(i)
        except BaseException as error:  # reported by the main thread
            errors.append(error)

    threads = [threading.Thread(target=body, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors, errors
    return results


def test_a_shared_hasher_ends_as_some_serial_order_of_the_calls():
    # Every writer adds the same piece, so every serial order of the calls gives the same
    # message: the piece repeated once per call. Two calls overlapping in the record, or one
    # lost, would give another digest. The piece is past 2 KiB (hashed without the GIL, under
    # the object's lock) and not a whole number of blocks, so each call leaves bytes pending
    # for the next. Readers take digests and copies meanwhile: each must show the message
    # after some whole number of calls.
    piece = bytes((7 * i + 3) % 256 for i in range(4099))
    writers, calls = 6, 40
    total = writers * calls
    prefix = tarvelix.new(384)
    allowed = {prefix.digest()}
    for _ in range(total):
        prefix.update(piece)
        allowed.add(prefix.digest())
    final = prefix.digest()

    shared = tarvelix.new(384)
    kinds = [bytes, bytearray, memoryview]

    def work(i):
        if i < writers:
            data = kinds[i % len(kinds)](piece)
            for _ in range(calls):
                shared.update(data)
            return set()
        seen = set()
        for _ in range(150):
            seen.add(shared.digest())
            seen.add(shared.copy().digest())
        return seen

    seen = set().union(*run_together(work, THREADS))
    assert seen <= allowed
    assert shared.digest() == final


def test_hashers_in_eight_threads_agree_with_one_thread():
    messages = [random.Random(i).randbytes(1_000_000 + 4099 * i) for i in range(THREADS)]

    def work(i):
        bits = (224, 256, 384, 512)[i % 4]
        data = messages[i]
        hasher = tarvelix.new(bits)
        for start in range(0, len(data), 65_536):
            hasher.update(data[start : start + 65_536])
        batch = [data[k : k + 64 + i] for k in range(0, 50_000, 97)]
        return hasher.digest(), tarvelix.hash_many(batch, bits)

    alone = [work(i) for i in range(THREADS)]
    assert run_together(work, THREADS) == alone
