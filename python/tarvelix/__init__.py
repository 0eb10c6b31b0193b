# SPDX-License-Identifier: MIT
"""Tarvelix-1, a hash of 224, 256, 384 or 512 bits over messages counted in bits.

NOT SECURE: Tarvelix-1 carries only 32 bits from one block to the next and each word step is a
bijection, so collisions and second preimages can be computed instantly. It detects accidental
corruption; never use it where someone might forge data (signatures, authentication, integrity
against an attacker, passwords).

The interface is hashlib's::

    >>> import tarvelix
    >>> tarvelix.tarvelix_256(b"abc").hexdigest()[:16]
    '99c9b9744fc81c81'
    >>> h = tarvelix.new(512)
    >>> h.update(b"ab")
    >>> h.update_bits(b"\\xc0", 2)   # a message may end inside a byte
    >>> h.name, h.digest_size
    ('tarvelix-512', 64)
    >>> tarvelix.new("tarvelix-224", b"abc").hexdigest()[:16]   # hashlib.new's names
    'eeffac89f540fc49'

Inputs are any contiguous bytes-like objects (bytes, bytearray, memoryview, array, NumPy
arrays); str raises TypeError. Inputs of 2 KiB or more are hashed with the GIL released, and
one Hasher may be shared by threads. hash_many() hashes many messages side by side in SIMD
lanes, from a list of messages or from one buffer holding them end to end; file_digest()
hashes a binary file as hashlib.file_digest does. Constructors accept hashlib's
usedforsecurity= keyword, which changes nothing: Tarvelix-1 is never for security.
"""

from ._tarvelix import Hasher, hash_many, new, tarvelix_224, tarvelix_256, tarvelix_384, tarvelix_512

__version__ = "1.0.0"

__all__ = [
    "Hasher",
    "algorithms",
    "file_digest",
    "hash_many",
    "new",
    "tarvelix_224",
    "tarvelix_256",
    "tarvelix_384",
    "tarvelix_512",
]

algorithms = ("tarvelix-224", "tarvelix-256", "tarvelix-384", "tarvelix-512")
"""The names of the four digest lengths, as Hasher.name gives them and new() takes them."""

# Large enough that each update releases the GIL and the per-call cost vanishes, small enough
# to stay in the processor's caches (hashlib.file_digest reads in the same size).
_CHUNK_BYTES = 2**18


def file_digest(fileobj, bits=256):
    """Hash a file object opened for binary reading, from its current position to its end.

    bits is a length or a name, as new() takes it. Returns the Hasher, as hashlib.file_digest
    does: call digest() or hexdigest() on it. The
    file is read with readinto() into one reused buffer, each piece hashed with the GIL
    released.
    """
    hasher = new(bits)
    if not hasattr(fileobj, "readinto") or (hasattr(fileobj, "readable") and not fileobj.readable()):
        raise ValueError(f"{fileobj!r} is not a file object opened for binary reading")
    buffer = bytearray(_CHUNK_BYTES)
    view = memoryview(buffer)
    while True:
        size = fileobj.readinto(buffer)
        if size is None:
            raise BlockingIOError(f"{fileobj!r} is in non-blocking mode and has no data ready")
        if size == 0:
            return hasher
        hasher.update(view[:size])
