# SPDX-License-Identifier: MIT
"""Nothing leaks: a million constructor, update and digest cycles and ten thousand hash_many
calls leave the resident memory flat, reference counts come back, and every buffer taken is
released on every path, refusals included."""

import array
import sys

import pytest

import tarvelix

# A leak of one small object a cycle (a digest, a message's reference) grows the process by
# tens of megabytes over these counts; allocator slack stays well below this.
TOLERANCE_BYTES = 16 * 2**20


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4096


pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/statm")


def hasher_cycles(count):
    for i in range(count):
        data = i.to_bytes(8, "little")  # a new object each time, so a reference kept to it shows
        hasher = tarvelix.tarvelix_256(data)
        hasher.update(data)
        hasher.digest()


def hash_many_calls(count):
    for i in range(count):
        tarvelix.hash_many([(i * 64 + k).to_bytes(8, "little") * 8 for k in range(64)], 512)


@pytest.mark.parametrize("cycles, count", [(hasher_cycles, 1_000_000), (hash_many_calls, 10_000)])
def test_resident_memory_stays_flat(cycles, count):
    cycles(count // 10)  # the allocator's pools reach their working size first
    before = resident_bytes()
    cycles(count)
    assert resident_bytes() - before < TOLERANCE_BYTES


def test_reference_counts_come_back():
    data = bytes(5000)
    messages = [data, data]
    # Each Hasher holds a reference to its heap type, given back when it goes.
    counted = (data, messages, tarvelix.Hasher)
    before = [sys.getrefcount(o) for o in counted]
    for _ in range(1000):
        hasher = tarvelix.new(512, data)
        hasher.update(data)
        hasher.update_bits(data, 7)
        hasher.copy().hexdigest()
        tarvelix.hash_many(messages)
        tarvelix.hash_many(data, lengths=[1000, 4000])
        with pytest.raises(ValueError):
            hasher.update(data)
    del hasher
    assert [sys.getrefcount(o) for o in counted] == before


def test_every_buffer_is_released_on_every_path():
    # A bytearray cannot be resized while a view of it is held: a view left unreleased shows.
    data = bytearray(b"x" * 3000)
    sizes = array.array("q", [1000, 2000])
    closed = tarvelix.new()
    closed.update_bits(b"\x80", 1)
    calls = [
        lambda: tarvelix.new(256, data),
        lambda: tarvelix.new().update(data),
        lambda: tarvelix.new().update_bits(data, 5),
        lambda: tarvelix.hash_many([data, data, data]),
        lambda: tarvelix.new().update_bits(data, 8 * len(data) + 1),  # refused nbits
        lambda: closed.update(data),  # refused after update_bits
        lambda: tarvelix.hash_many([data, data, "not bytes"]),  # refused after two views
        lambda: tarvelix.hash_many(data, lengths=[1000, 2000]),
        lambda: tarvelix.hash_many(data, lengths=[1000, 1000]),  # refused: not end to end
        lambda: tarvelix.hash_many(data, lengths=[1000, "x"]),  # refused after the view
        lambda: tarvelix.hash_many(data, lengths=array.array("q", [1000, 2000])),
        lambda: tarvelix.hash_many(data, lengths=array.array("q", [1000, -1])),  # refused
        lambda: tarvelix.hash_many(data, lengths=array.array("d", [3000.0])),  # not integers
    ]
    for call in calls:
        try:
            call()
        except (TypeError, ValueError):
            pass
        data.extend(b"y")  # BufferError if a view is still held
        del data[-1:]
        tarvelix.hash_many(data, lengths=sizes)
        sizes.append(0)  # the array of lengths too
        sizes.pop()
