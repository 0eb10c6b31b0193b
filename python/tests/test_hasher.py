# SPDX-License-Identifier: MIT
"""The Hasher's interface: known answers, the inputs it takes, every refusal, and the properties
that hold for any message (splits, copies, hash_many), then file_digest and the documentation."""

import array
import io
import os
import pydoc

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import tarvelix
import tarvelix._tarvelix

BITS = (224, 256, 384, 512)

# The published answers: "abc" and the empty message at each digest length.
KNOWN = [
    (b"abc", 224, "eeffac89f540fc49be3c06339efe255782adc610f8c28c053c853c59"),
    (b"abc", 256, "99c9b9744fc81c819b0a1813cd8940fed69db5b14cfa07f0ba591dfc3c02e872"),
    (b"abc", 384, "8e9f3d720491b3799249b550a0f5af47d15570d92004bcf423224c7d82242722"
                  "be9740467748086fb06c73921b292e78"),
    (b"abc", 512, "7246e7420b4c164c6fbb4ca38f7ac70094c383c3aeee8f4e4c46cea341406ff0"
                  "eedbc80c8a1cd6267360d8e38a0979a73a6d1ebfa7d380e563c885e93ebde249"),
    (b"", 224, "2e6a0131f8f0747ee96bb3a37357ea63a295256cd326b1c4a10151a3"),
    (b"", 256, "33bd038ed2d9fb65cf2f4f0811e49957207809aad5f17b57c59cdfd5a268b609"),
    (b"", 384, "02c33e0298e5b09d7877b018f9d68db149655d1a8395588882d5957d06bd527f"
               "eadfb41773211f75287b306e30e5d0a3"),
    (b"", 512, "9c12f8f5e2dc3a315f958297ffdfdc81914fcded093e8ead7d02e9832b9ebc06"
               "bdbe009c055530f510e7504ffed2adfbf9734cfa4950c0949c2baaa88e30d41a"),
]


def one_shot(bits, message):
    return tarvelix.new(bits, message).digest()


@pytest.mark.parametrize("message, bits, expected", KNOWN)
def test_every_way_in_gives_the_known_answer(message, bits, expected):
    constructor = getattr(tarvelix, f"tarvelix_{bits}")
    fed = tarvelix.new(bits)
    fed.update(message)
    hashers = [constructor(message), constructor(data=message), tarvelix.new(bits, message),
               tarvelix.new(bits=bits, data=message), tarvelix.Hasher(bits, message), fed]
    for hasher in hashers:
        assert hasher.hexdigest() == expected
        assert hasher.digest() == bytes.fromhex(expected)
        assert (hasher.name, hasher.bits) == (f"tarvelix-{bits}", bits)
        assert hasher.digest_size == hasher.block_size == bits // 8
    assert tarvelix.hash_many([message], bits) == [bytes.fromhex(expected)]


def test_the_module_imported_is_the_one_meant():
    # Set by the runs that test a given build (CTest's, CI's of the pip-installed module).
    expected = os.environ.get("TARVELIX_MODULE_UNDER")
    if not expected:
        pytest.skip("TARVELIX_MODULE_UNDER is not set")
    assert tarvelix._tarvelix.__file__.startswith(expected)


def test_defaults_and_names():
    assert tarvelix.new().digest() == tarvelix.tarvelix_256().digest() == bytes.fromhex(KNOWN[5][2])
    assert tarvelix.algorithms == tuple(f"tarvelix-{bits}" for bits in BITS)
    assert [tarvelix.new(bits).name for bits in BITS] == list(tarvelix.algorithms)


def test_any_contiguous_buffer_is_hashed_as_its_bytes():
    numpy = pytest.importorskip("numpy")
    raw = bytes(range(256)) * 20  # past 2 KiB, so hashed without the GIL too
    words = array.array("I", raw[: len(raw) // 4 * 4])
    inputs = [
        (raw, raw),
        (bytearray(raw), raw),
        (memoryview(raw)[3:3000], raw[3:3000]),
        (words, words.tobytes()),
        (numpy.frombuffer(raw, dtype=numpy.uint16).reshape(-1, 8), raw),
        (memoryview(raw).cast("B", (len(raw) // 4, 4)), raw),
    ]
    for data, as_bytes in inputs:
        hasher = tarvelix.new(384)
        hasher.update(data)
        assert hasher.digest() == tarvelix.new(384, data).digest() == one_shot(384, as_bytes)
        assert tarvelix.hash_many([data], 384) == [one_shot(384, as_bytes)]


def test_digest_does_not_spend_the_object():
    hasher = tarvelix.tarvelix_512(b"ab")
    first = hasher.digest()
    assert hasher.digest() == first
    hasher.update(b"c")
    assert hasher.digest() == one_shot(512, b"abc")


def test_the_unused_low_bits_of_the_last_byte_are_not_hashed():
    for bits in BITS:
        digests = set()
        for last in (0xA0, 0xA7, 0xBF):  # the same top three bits, 101
            hasher = tarvelix.new(bits, b"xy")
            hasher.update_bits(bytes([last, 0x55]), 3)  # and bytes past nbits are ignored
            digests.add(hasher.digest())
        assert len(digests) == 1


# --- Refusals: each raises, and leaves the object as it was ---------------------------------

BAD_LENGTHS = [0, 100, 225, 1024, -224, 2**70]


@pytest.mark.parametrize("bits", BAD_LENGTHS)
def test_bad_digest_lengths(bits):
    calls = [lambda: tarvelix.new(bits), lambda: tarvelix.new(bits, b"abc"), lambda: tarvelix.Hasher(bits),
             lambda: tarvelix.hash_many([b"abc"], bits), lambda: tarvelix.file_digest(io.BytesIO(b""), bits)]
    for call in calls:
        with pytest.raises(ValueError, match="224, 256, 384 or 512"):
            call()


@pytest.mark.parametrize("bits", [256.0, None, b"tarvelix-256"])
def test_digest_lengths_that_are_not_integers_or_names(bits):
    for call in (lambda: tarvelix.new(bits), lambda: tarvelix.hash_many([], bits)):
        with pytest.raises(TypeError):
            call()


UNKNOWN_NAMES = [
    ("256", "pass the number 256 "),
    (" 512", "the names are"),
    ("sha256", "the names are"),
    ("tarvelix256", "the names are"),
    ("tarvelix-1", "the names are"),
    ("tarvelix-256\0", "the names are"),
    ("tarv\u00e9lix-256", "the names are"),
    ("tarvelix-256" * 100, "the names are"),
    ("", "the names are"),
]


@pytest.mark.parametrize("name, says", UNKNOWN_NAMES)
def test_unknown_names(name, says):
    for call in (lambda: tarvelix.new(name), lambda: tarvelix.Hasher(name), lambda: tarvelix.hash_many([], name)):
        with pytest.raises(ValueError, match="unsupported hash type .*" + says):
            call()


NOT_BUFFERS = ["abc", "", 42, None, [1, 2]]


@pytest.mark.parametrize("data", NOT_BUFFERS)
def test_inputs_without_the_buffer_protocol(data):
    hasher = tarvelix.tarvelix_256(b"kept")
    before = hasher.digest()
    calls = [lambda: tarvelix.tarvelix_256(data), lambda: tarvelix.new(224, data), lambda: hasher.update(data),
             lambda: hasher.update_bits(data, 0), lambda: tarvelix.hash_many([b"x", data])]
    for call in calls:
        with pytest.raises(TypeError):
            call()
    assert hasher.digest() == before


def test_str_is_refused_with_hashlibs_message():
    with pytest.raises(TypeError, match="Strings must be encoded"):
        tarvelix.tarvelix_256("abc")
    # A message, not a sequence of messages: its bytes would be hashed one by one.
    for one_message in (b"abc", "abc", bytearray(b"abc")):
        with pytest.raises(TypeError, match="not one message"):
            tarvelix.hash_many(one_message)
    with pytest.raises(TypeError):
        tarvelix.hash_many(42)


def test_non_contiguous_buffers_are_refused():
    hasher = tarvelix.new(256)
    with pytest.raises(BufferError):
        hasher.update(memoryview(b"abcdef")[::2])
    assert hasher.digest() == one_shot(256, b"")


# (data, nbits) that lie outside the data.
BAD_NBITS = [(b"", 1), (b"a", 9), (b"ab", 17), (b"a", -1), (b"a", 2**70), (b"a", -(2**70))]


@pytest.mark.parametrize("data, nbits", BAD_NBITS)
def test_nbits_beyond_the_data(data, nbits):
    hasher = tarvelix.new(256, b"kept")
    with pytest.raises(ValueError, match="nbits"):
        hasher.update_bits(data, nbits)
    hasher.update(b"!")  # the refusal did not close the message
    assert hasher.digest() == one_shot(256, b"kept!")


def test_nbits_must_be_an_integer():
    with pytest.raises(TypeError):
        tarvelix.new().update_bits(b"a", 1.0)
    with pytest.raises(TypeError):
        tarvelix.new().update_bits(b"a")


@pytest.mark.parametrize("nbits", [1, 3, 7, 13])
def test_nothing_follows_a_partial_byte(nbits):
    hasher = tarvelix.new(224, b"head")
    hasher.update_bits(b"\xff\xff", nbits)
    closed = hasher.digest()
    copy = hasher.copy()
    for target in (hasher, copy):
        for call in (lambda: target.update(b"more"), lambda: target.update(b""),
                     lambda: target.update(bytes(5000)), lambda: target.update_bits(b"\x80", 1),
                     lambda: target.update_bits(b"", 0)):
            with pytest.raises(ValueError, match="ended the message inside a byte"):
                call()
        assert target.digest() == closed


@pytest.mark.parametrize("nbits", [0, 8, 16, 8 * 5000])
def test_whole_bytes_through_update_bits_may_be_followed(nbits):
    # The C interface's rule: only a partial byte ends a message.
    data = bytes(range(256)) * 20
    hasher = tarvelix.new(384, b"head")
    hasher.update_bits(data, nbits)
    hasher.update(b"tail")
    hasher.update_bits(b"\xa0", 3)
    expected = tarvelix.new(384)
    expected.update_bits(b"head" + data[: nbits // 8] + b"tail\xa0", 8 * (8 + nbits // 8) + 3)
    assert hasher.digest() == expected.digest()


# --- hashlib's habits -------------------------------------------------------------------------


def test_every_name_of_algorithms_in_every_place_a_length_goes():
    for bits, name in zip(BITS, tarvelix.algorithms):
        expected = one_shot(bits, b"abc")
        for given in (name, name.upper(), "Tarvelix-%d" % bits):
            assert tarvelix.new(given, b"abc").digest() == expected
            assert tarvelix.new(bits=given, data=b"abc").name == name
            assert tarvelix.Hasher(given, b"abc").digest() == expected
            assert tarvelix.hash_many([b"abc"], given) == [expected]
            assert tarvelix.file_digest(io.BytesIO(b"abc"), given).digest() == expected


def test_usedforsecurity_is_taken_by_every_constructor_and_changes_nothing():
    expected = one_shot(512, b"abc")
    for flag in (True, False, 0, 1):
        calls = [lambda: tarvelix.new(512, b"abc", usedforsecurity=flag),
                 lambda: tarvelix.new("tarvelix-512", usedforsecurity=flag, data=b"abc"),
                 lambda: tarvelix.Hasher(512, b"abc", usedforsecurity=flag),
                 lambda: tarvelix.tarvelix_512(b"abc", usedforsecurity=flag)]
        for call in calls:
            assert call().digest() == expected
    for bits in BITS:
        constructor = getattr(tarvelix, f"tarvelix_{bits}")
        assert constructor(usedforsecurity=False).digest() == one_shot(bits, b"")
        assert "never for security" in constructor.__doc__
    # Keyword-only, as in hashlib: a third positional argument is refused.
    with pytest.raises(TypeError):
        tarvelix.new(256, b"", False)


def test_repr_names_the_digest():
    for bits in BITS:
        hasher = tarvelix.new(bits)
        assert repr(hasher) == f"<tarvelix-{bits} Hasher object at {id(hasher):#x}>"


def test_version_is_the_packages():
    import re
    from pathlib import Path

    pyproject = Path(__file__).resolve().parents[1] / "pyproject.toml"
    if not pyproject.exists():
        pytest.skip(f"{pyproject} is not beside the tests")
    version = re.search(r'^version = "([^"]+)"', pyproject.read_text(), re.M).group(1)
    assert tarvelix.__version__ == version


def test_the_type_is_a_heap_type_of_the_package():
    assert tarvelix.Hasher.__module__ == "tarvelix"
    assert type(tarvelix.new()) is tarvelix.Hasher
    assert type(tarvelix.new().copy()) is tarvelix.Hasher


def test_the_type_cannot_be_changed():
    # As a built-in type: one program patching it would change it for every user of the module.
    for name, value in [("update", None), ("digest", lambda self: b""), ("extra", 1)]:
        with pytest.raises(TypeError, match="immutable"):
            setattr(tarvelix.Hasher, name, value)
    with pytest.raises(TypeError):
        del tarvelix.Hasher.copy
    assert tarvelix.new(256, b"abc").digest() == one_shot(256, b"abc")


# --- Properties over any message ------------------------------------------------------------

messages = st.binary(max_size=600)
lengths = st.sampled_from(BITS)


@st.composite
def split_message(draw):
    """A message, a partition of it into pieces, and a last byte with 0 to 7 bits used."""
    message = draw(messages)
    cuts = sorted(draw(st.lists(st.integers(0, len(message)), max_size=8)))
    bounds = [0, *cuts, len(message)]
    pieces = [message[a:b] for a, b in zip(bounds, bounds[1:])]
    tail_bits = draw(st.integers(0, 7))
    tail = draw(st.integers(0, 255)) if tail_bits else None
    return message, pieces, tail, tail_bits


@settings(max_examples=300, deadline=None)
@given(split_message(), lengths)
def test_any_split_gives_the_one_shot_digest(case, bits):
    message, pieces, tail, tail_bits = case
    hasher = tarvelix.new(bits)
    for piece in pieces:
        hasher.update(piece)
    whole = tarvelix.new(bits)
    if tail_bits:
        hasher.update_bits(bytes([tail]), tail_bits)
        whole.update_bits(message + bytes([tail]), 8 * len(message) + tail_bits)
    else:
        whole.update(message)
    assert hasher.digest() == whole.digest()


@settings(max_examples=300, deadline=None)
@given(messages, st.data(), lengths)
def test_a_copy_at_any_point_continues_on_its_own(message, data, bits):
    cut = data.draw(st.integers(0, len(message)))
    other_tail = data.draw(st.binary(max_size=100))
    hasher = tarvelix.new(bits, message[:cut])
    copy = hasher.copy()
    assert copy.digest() == hasher.digest() and copy.name == hasher.name
    hasher.update(message[cut:])
    copy.update(other_tail)
    assert hasher.digest() == one_shot(bits, message)
    assert copy.digest() == one_shot(bits, message[:cut] + other_tail)


@settings(max_examples=200, deadline=None)
@given(st.lists(st.binary(max_size=300), max_size=80), lengths)
def test_hash_many_gives_each_messages_one_shot_digest(batch, bits):
    expected = [one_shot(bits, m) for m in batch]
    assert tarvelix.hash_many(batch, bits) == expected
    assert tarvelix.hash_many(tuple(batch), bits=bits) == expected
    assert tarvelix.hash_many((bytearray(m) for m in batch), bits) == expected
    assert tarvelix.hash_many([Bytes(m) for m in batch], bits) == expected
    assert tarvelix.hash_many(bits, batch) == expected
    assert tarvelix.hash_many(f"tarvelix-{bits}", messages=iter(batch)) == expected


class Bytes(bytes):
    """A subclass of bytes, which hash_many reads through the buffer protocol."""


@settings(max_examples=200, deadline=None)
@given(st.lists(st.binary(max_size=300), max_size=80), lengths)
def test_hash_many_of_one_buffer_gives_each_messages_digest(batch, bits):
    expected = [one_shot(bits, m) for m in batch]
    joined = b"".join(batch)
    sizes = [len(m) for m in batch]
    assert tarvelix.hash_many(joined, bits, lengths=sizes) == expected
    assert tarvelix.hash_many(memoryview(bytearray(joined)), bits=bits, lengths=tuple(sizes)) == expected
    assert tarvelix.hash_many(joined, lengths=iter(sizes), bits=bits) == expected
    assert tarvelix.hash_many(bits, joined, lengths=sizes) == expected


# Both orders (bits first as new() takes it, messages first as earlier releases did) and the
# keywords; a value given twice or no messages at all is a TypeError, as for any function.
ARGUMENT_ORDERS = [
    ((384, [b"abc"]), {}, 384),
    (([b"abc"], 384), {}, 384),
    (("TARVELIX-224", [b"abc"]), {}, 224),
    (([b"abc"], "tarvelix-224"), {}, 224),
    ((512,), {"messages": [b"abc"]}, 512),
    (([b"abc"],), {"bits": 512}, 512),
    ((), {"messages": [b"abc"], "bits": 224}, 224),
    (([b"abc"],), {}, 256),
    ((array.array("B", b"abc"), 384), {"lengths": [3]}, 384),
    ((384, array.array("B", b"abc")), {"lengths": [3]}, 384),
]


@pytest.mark.parametrize("args, kwargs, bits", ARGUMENT_ORDERS)
def test_hash_many_takes_bits_first_or_second(args, kwargs, bits):
    assert tarvelix.hash_many(*args, **kwargs) == [one_shot(bits, b"abc")]


@pytest.mark.parametrize("args, kwargs, message", [
    ((256, [b"abc"]), {"messages": [b"x"]}, "multiple values for argument 'messages'"),
    (([b"abc"], 256), {"bits": 224}, "multiple values for argument 'bits'"),
    ((256, [b"abc"]), {"bits": 224}, "multiple values for argument 'bits'"),
    ((), {"bits": 256}, "missing the messages"),
    ((), {}, "missing the messages"),
    ((256, [b"abc"], 224), {}, "at most 2"),
])
def test_hash_many_refuses_arguments_given_twice_or_missing(args, kwargs, message):
    with pytest.raises(TypeError, match=message):
        tarvelix.hash_many(*args, **kwargs)


@pytest.mark.parametrize("code", "bBhHiIlLqQ")
def test_hash_many_takes_lengths_from_an_array_of_any_integer_type(code):
    sizes = [0, 1, 5, 100, 31, 64, 0, 127]
    joined = (bytes(range(256)) * 2)[: sum(sizes)]
    starts = [sum(sizes[:i]) for i in range(len(sizes))]
    expected = [one_shot(512, joined[a : a + n]) for a, n in zip(starts, sizes)]
    lengths = array.array(code, sizes)
    assert tarvelix.hash_many(joined, 512, lengths=lengths) == expected
    assert tarvelix.hash_many(joined, 512, lengths=memoryview(lengths)) == expected


# Arrays of lengths that cannot be read as lengths.
BAD_LENGTH_ARRAYS = [
    (array.array("q", [-1, 4]), ValueError, "lengths\\[0\\] = -1"),
    (array.array("Q", [2**64 - 1]), OverflowError, "lengths\\[0\\] = 18446744073709551615 is too large"),
    (array.array("d", [3.0]), TypeError, "not format 'd'"),
    (memoryview(array.array("i", [1, 2])).cast("B").cast("i", (1, 2)), TypeError, "one dimension"),
]


@pytest.mark.parametrize("lengths, error, message", BAD_LENGTH_ARRAYS)
def test_hash_many_refuses_arrays_that_are_not_lengths(lengths, error, message):
    with pytest.raises(error, match=message):
        tarvelix.hash_many(b"abc", lengths=lengths)


def test_hash_many_of_numpy_arrays():
    numpy = pytest.importorskip("numpy")
    rows = numpy.arange(100 * 64, dtype=numpy.uint8).reshape(100, 64)
    expected = [one_shot(256, row.tobytes()) for row in rows]
    for dtype in (numpy.int64, numpy.uint32, numpy.intp):
        assert tarvelix.hash_many(rows, lengths=numpy.full(100, 64, dtype=dtype)) == expected
    assert tarvelix.hash_many(rows, lengths=[numpy.int64(64)] * 100) == expected
    assert tarvelix.hash_many(list(rows)) == expected


# (buffer, lengths, the error, its message) for a buffer and lengths that do not agree.
BAD_LENGTHS_OF_ONE_BUFFER = [
    (b"abc", [1, 1], ValueError, "add up to 2 bytes, but the buffer holds 3"),
    (b"abc", [4], ValueError, "lengths\\[0\\] = 4 lies outside"),
    (b"abc", [2, 2], ValueError, "lengths\\[1\\] = 2 lies outside"),
    (b"abc", [-1, 4], ValueError, "lengths\\[0\\] = -1"),
    (b"abc", [1.5, 1.5], TypeError, "integer"),
    (b"abc", 3, TypeError, "iterable of ints"),
    (b"abc", [2**70], OverflowError, ""),
    ("abc", [3], TypeError, "Strings must be encoded"),
    ([b"abc"], [3], TypeError, ""),
    (memoryview(b"abcdef")[::2], [3], BufferError, ""),
]


@pytest.mark.parametrize("data, sizes, error, message", BAD_LENGTHS_OF_ONE_BUFFER)
def test_hash_many_refuses_lengths_that_do_not_fit(data, sizes, error, message):
    with pytest.raises(error, match=message):
        tarvelix.hash_many(data, lengths=sizes)


# --- file_digest ------------------------------------------------------------------------------


def test_file_digest_reads_from_the_position_to_the_end(tmp_path):
    content = bytes(range(251)) * 2500  # past two reads of the reused buffer
    path = tmp_path / "data.bin"
    path.write_bytes(content)
    with open(path, "rb") as f:
        assert tarvelix.file_digest(f, 512).digest() == one_shot(512, content)
    with open(path, "rb", buffering=0) as f:  # a raw file: readinto on the descriptor
        f.seek(1000)
        assert tarvelix.file_digest(f).hexdigest() == tarvelix.new(256, content[1000:]).hexdigest()
    stream = io.BytesIO(content)
    stream.seek(7)
    hasher = tarvelix.file_digest(stream, bits=224)
    assert (hasher.name, hasher.digest()) == ("tarvelix-224", one_shot(224, content[7:]))
    assert tarvelix.file_digest(io.BytesIO()).digest() == one_shot(256, b"")


def test_file_digest_refuses_what_is_not_a_binary_reader(tmp_path):
    path = tmp_path / "text.txt"
    path.write_text("abc")
    with open(path, "r") as text, open(tmp_path / "out.bin", "wb") as writer:
        for fileobj in (text, writer, b"abc"):
            with pytest.raises(ValueError, match="binary reading"):
                tarvelix.file_digest(fileobj)


# --- Documentation ----------------------------------------------------------------------------


def test_help_shows_the_interface_and_the_warning():
    text = pydoc.render_doc(tarvelix, renderer=pydoc.plaintext)
    assert "NOT SECURE" in text
    for name in ("new(bits=256, data=b'', *, usedforsecurity=True)", "tarvelix_384(data=b'', *, usedforsecurity=True)",
                 "hash_many(messages, bits=256, *, lengths=None)",
                 "file_digest(fileobj, bits=256)", "update_bits(data, nbits, /)", "hexdigest()", "copy()",
                 "block_size"):
        assert name in text, name


def test_the_examples_shown_to_users_run_as_shown():
    import doctest
    from pathlib import Path

    assert doctest.testmod(tarvelix, raise_on_error=False).failed == 0
    page = Path(__file__).resolve().parents[2] / "docs" / "python.md"
    if not page.exists():
        pytest.skip(f"{page} is not beside the tests")
    assert doctest.testfile(str(page), module_relative=False, optionflags=doctest.ELLIPSIS).failed == 0
