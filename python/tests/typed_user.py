# SPDX-License-Identifier: MIT
"""A typed user of the module, as hashlib habits write it: mypy --strict must accept all of it."""

import io
from typing import List

import tarvelix


def digest_of(length: int, data: bytes) -> str:
    hasher = tarvelix.new(length, data, usedforsecurity=False)
    hasher.update(memoryview(data))
    hasher.update_bits(bytearray(b"\xa0"), 3)
    return hasher.hexdigest()


def by_name(name: str) -> bytes:
    return tarvelix.new(name).digest()


def many(length: int, messages: List[bytes]) -> List[bytes]:
    joined = b"".join(messages)
    one_buffer = tarvelix.hash_many(joined, length, lengths=[len(m) for m in messages])
    bits_first = tarvelix.hash_many(length, messages) + tarvelix.hash_many(length, joined, lengths=[len(joined)])
    return tarvelix.hash_many(messages, bits=length) + one_buffer + bits_first


def everything() -> None:
    for name in tarvelix.algorithms:
        size: int = tarvelix.new(name).digest_size
        print(name, size, by_name(name).hex())
    bits: int = int("384")
    copy: tarvelix.Hasher = tarvelix.Hasher(bits).copy()
    print(copy.name, copy.bits, copy.block_size, tarvelix.__version__)
    print(digest_of(bits, b"abc"), many(bits, [b"a", b"bc"]))
    print(tarvelix.tarvelix_256(b"x", usedforsecurity=True).digest())
    print(tarvelix.file_digest(io.BytesIO(b"abc"), "tarvelix-512").hexdigest())


everything()
