# SPDX-License-Identifier: MIT
"""Fuzzing the module's buffer paths with Hypothesis, against the core outside the module.

Random programs of calls on Hashers (update and update_bits with every kind of buffer, copies,
digests, refused inputs) and random hash_many calls (every container, both argument orders,
messages end to end with lengths of every kind, lengths whose __index__ rewrites the list being
walked) run against a model of the message; every digest is then compared with what the core's
own one-shot, core_reference (a program of its own, given bytes), gives for the model's message.

CTest runs a small budget (label python). TARVELIX_FUZZ_EXAMPLES sets the examples per test for
a longer run (fuzz/README.md); TARVELIX_CORE_REFERENCE names the reference program.
"""

import array
import os
import struct
import subprocess
import sys

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import tarvelix

REFERENCE = os.environ.get("TARVELIX_CORE_REFERENCE")
EXAMPLES = int(os.environ.get("TARVELIX_FUZZ_EXAMPLES", "150"))
BITS = (224, 256, 384, 512)

pytestmark = pytest.mark.skipif(not REFERENCE, reason="TARVELIX_CORE_REFERENCE is not set")
fuzz_settings = settings(max_examples=EXAMPLES, deadline=None,
                         suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])


def core(queries):
    """The core's digest of each (bits, data, nbits)."""
    payload = b"".join(struct.pack("<IQ", bits, nbits) + data[:(nbits + 7) // 8]
                       for bits, data, nbits in queries)
    out = subprocess.run([REFERENCE], input=payload, stdout=subprocess.PIPE, check=True).stdout
    digests, at = [], 0
    for bits, _, _ in queries:
        digests.append(out[at:at + bits // 8])
        at += bits // 8
    assert at == len(out)
    return digests


class Bytes(bytes):
    pass


class ByteArray(bytearray):
    pass


class Exporter:
    """A buffer through __buffer__, from 3.12."""

    def __init__(self, data):
        self.data = data

    def __buffer__(self, flags):
        return memoryview(self.data)


def wrappings(data):
    """Objects whose buffers hold exactly data, one per way a caller may pass bytes."""
    ways = [bytes(data), bytearray(data), memoryview(data), Bytes(data), ByteArray(data),
            memoryview(b"<<" + data + b">>")[2:2 + len(data)], array.array("B", data),
            memoryview(bytearray(data)).cast("c")]
    for code in "HIQ":
        if len(data) % array.array(code).itemsize == 0:
            wide = array.array(code)
            wide.frombytes(data)
            ways.append(wide)
    if sys.version_info >= (3, 12):
        ways.append(Exporter(data))
    return ways


@st.composite
def buffers(draw, max_size=3000):
    """(object, its bytes): past 2 KiB at times, so hashed with the GIL released."""
    data = draw(st.binary(max_size=max_size))
    return draw(st.sampled_from(wrappings(data))), data


REFUSED = st.sampled_from([("abc", TypeError), (42, TypeError), (None, TypeError), ([1, 2], TypeError),
                           (memoryview(bytes(range(10)))[::2], BufferError)])


@st.composite
def hasher_programs(draw):
    ops = []
    for _ in range(draw(st.integers(0, 12))):
        kind = draw(st.sampled_from(["update", "update", "update_bits", "copy", "digest", "refused"]))
        target = draw(st.integers(0, 7))
        if kind in ("update", "update_bits"):
            obj, data = draw(buffers())
            nbits = draw(st.integers(0, 8 * len(data))) if kind == "update_bits" else 8 * len(data)
            ops.append((kind, target, obj, data, nbits))
        elif kind == "refused":
            ops.append((kind, target) + draw(REFUSED))
        else:
            ops.append((kind, target))
    return draw(st.sampled_from(BITS)), ops


@fuzz_settings
@given(hasher_programs())
def test_hasher_programs_agree_with_the_core(program):
    bits, ops = program
    # Each Hasher beside its model: the bytes so far, the bits of them that count, and whether a
    # partial byte has ended the message.
    hashers = [[tarvelix.new(bits), b"", 0, False]]
    checks = []
    for op in ops:
        entry = hashers[op[1] % len(hashers)]
        hasher, data, nbits, closed = entry
        if op[0] in ("update", "update_bits"):
            _, _, obj, piece, count = op
            if closed:
                with pytest.raises(ValueError):
                    hasher.update(obj) if op[0] == "update" else hasher.update_bits(obj, count)
                continue
            hasher.update(obj) if op[0] == "update" else hasher.update_bits(obj, count)
            entry[1] = data + piece[:(count + 7) // 8]
            entry[2] = nbits + count
            entry[3] = count % 8 != 0
        elif op[0] == "refused":
            with pytest.raises(op[3]):
                hasher.update(op[2])
        elif op[0] == "copy":
            hashers.append([hasher.copy(), data, nbits, closed])
        else:
            checks.append((hasher.digest(), hasher.hexdigest(), (bits, data, nbits)))
    checks += [(h.digest(), h.hexdigest(), (bits, data, nbits)) for h, data, nbits, _ in hashers]
    for (digest, hexdigest, _), expected in zip(checks, core([query for *_, query in checks])):
        assert digest == expected
        assert hexdigest == expected.hex()


class Index:
    """A length that is not an int; its __index__ may rewrite the list it sits in."""

    def __init__(self, value, mutation=None, where=None):
        self.value, self.mutation, self.where = value, mutation, where

    def __index__(self):
        if self.mutation == "clear":
            self.where.clear()
        elif self.mutation == "extend":
            self.where.extend([1, 2, 3])
        elif self.mutation == "replace":
            self.where[:] = [0] * len(self.where)
        return self.value


def call_forms(bits, messages, **kwargs):
    """Every way of writing the same call: bits first, bits second, keywords."""
    return [lambda: tarvelix.hash_many(bits, messages, **kwargs),
            lambda: tarvelix.hash_many(messages, bits, **kwargs),
            lambda: tarvelix.hash_many(messages=messages, bits=bits, **kwargs),
            lambda: tarvelix.hash_many(f"TARVELIX-{bits}", messages, **kwargs)]


@fuzz_settings
@given(st.lists(buffers(max_size=700), max_size=24), st.sampled_from(BITS),
       st.sampled_from(["list", "tuple", "iterator"]), st.integers(0, 3))
def test_hash_many_of_messages_agrees_with_the_core(batch, bits, container, form):
    data = [d for _, d in batch]
    objects = [obj for obj, _ in batch]
    messages = {"list": list, "tuple": tuple, "iterator": iter}[container](objects)
    got = call_forms(bits, messages)[form]()
    assert got == core([(bits, d, 8 * len(d)) for d in data])


@fuzz_settings
@given(st.lists(st.binary(max_size=700), max_size=24), st.sampled_from(BITS), st.data())
def test_hash_many_of_one_buffer_agrees_with_the_core(batch, bits, draw):
    joined = b"".join(batch)
    data = draw.draw(st.sampled_from(wrappings(joined)))
    sizes = [len(m) for m in batch]
    kind = draw.draw(st.sampled_from(["list", "tuple", "iterator", "array", "index", "mutating"]))
    if kind == "array":
        code = draw.draw(st.sampled_from("bBhHiIlLqQ"))
        limit = 2 ** (8 * array.array(code).itemsize - (1 if code.islower() else 0))
        if max(sizes, default=0) >= limit:
            code = "Q"
        lengths = array.array(code, sizes)
    elif kind == "index":
        lengths = [Index(size) for size in sizes]
    elif kind == "mutating":
        # The first length rewrites the list; the call must still read the lengths it was given.
        lengths = [Index(size) for size in sizes]
        if lengths:
            lengths[0].mutation = draw.draw(st.sampled_from(["clear", "extend", "replace"]))
            lengths[0].where = lengths
    else:
        lengths = {"list": list, "tuple": tuple, "iterator": iter}[kind](sizes)
    if kind in ("list", "tuple") and draw.draw(st.integers(0, 3)) == 0:
        # One length more than the buffer holds.
        with pytest.raises(ValueError, match="lies outside the buffer"):
            tarvelix.hash_many(bits, data, lengths=list(lengths) + [1])
        return
    got = tarvelix.hash_many(bits, data, lengths=lengths)
    assert got == core([(bits, m, 8 * len(m)) for m in batch])


@fuzz_settings
@given(st.lists(st.one_of(buffers(max_size=100).map(lambda b: (b[0], None)), REFUSED), max_size=8))
def test_hash_many_refuses_a_batch_holding_one_refused_object(items):
    objects = [obj for obj, _ in items]
    errors = [error for _, error in items if error is not None]
    if not errors:
        assert len(tarvelix.hash_many(256, objects)) == len(objects)
        return
    with pytest.raises((TypeError, BufferError)) as raised:
        tarvelix.hash_many(256, objects)
    assert type(raised.value) is errors[0]
