# SPDX-License-Identifier: MIT
"""The shipped known-answer files, through the module: short messages of every bit length up to
2047 through update_bits, long ones fed in pieces, and the Monte Carlo chains."""

import os
from pathlib import Path

import pytest

import tarvelix

KAT_DIR = Path(os.environ.get("TARVELIX_KAT_DIR", Path(__file__).resolve().parents[2] / "kat" / "answers"))
BITS = (224, 256, 384, 512)


def read_entries(path):
    """The blank-line-separated blocks of "Key = value" lines of a known-answer file, as dicts;
    comment lines start with #."""
    entries, entry = [], {}
    for line in path.read_text().splitlines():
        if line.startswith("#"):
            continue
        if not line.strip():
            if entry:
                entries.append(entry)
            entry = {}
            continue
        key, _, value = line.partition(" = ")
        entry[key] = value
    if entry:
        entries.append(entry)
    assert entries, f"{path} holds no entries"
    return entries


def messages(path):
    """(Len, the message's bytes, the expected digest) for each entry of a Len/Msg/MD file."""
    for entry in read_entries(path):
        if "Len" in entry:
            yield int(entry["Len"]), bytes.fromhex(entry["Msg"]), bytes.fromhex(entry["MD"])


@pytest.mark.parametrize("bits", BITS)
def test_short_messages_of_every_bit_length(bits):
    for length, message, expected in messages(KAT_DIR / f"ShortMsgKAT_{bits}.txt"):
        hasher = tarvelix.new(bits)
        hasher.update_bits(message, length)
        assert hasher.digest() == expected, f"Len = {length}"


@pytest.mark.parametrize("bits", BITS)
def test_short_messages_of_whole_bytes_in_one_hash_many(bits):
    entries = [(m, md) for length, m, md in messages(KAT_DIR / f"ShortMsgKAT_{bits}.txt") if length % 8 == 0]
    # Len = 0 is written as the byte 00 but is the empty message.
    batch = [m if i > 0 else b"" for i, (m, _) in enumerate(entries)]
    assert tarvelix.hash_many(batch, bits) == [md for _, md in entries]


@pytest.mark.parametrize("bits", BITS)
def test_long_messages_fed_in_pieces(bits):
    # Pieces past 2 KiB are hashed without the GIL; an odd size puts their ends at every offset
    # within a block.
    piece = 2053
    for length, message, expected in messages(KAT_DIR / f"LongMsgKAT_{bits}.txt"):
        whole = length // 8
        hasher = tarvelix.new(bits)
        for start in range(0, whole, piece):
            hasher.update(memoryview(message)[start : min(start + piece, whole)])
        if length % 8:
            hasher.update_bits(message[whole:], length % 8)
        assert hasher.digest() == expected, f"Len = {length}"


@pytest.mark.parametrize("bits", BITS)
def test_monte_carlo_chain(bits):
    entries = read_entries(KAT_DIR / f"MonteCarlo_{bits}.txt")
    message = bytes.fromhex(entries[0]["Seed"])
    constructor = getattr(tarvelix, f"tarvelix_{bits}")
    for entry in entries[1:]:
        for _ in range(1000):
            digest = constructor(message).digest()
            message = (digest + message)[:128]
        assert digest.hex().upper() == entry["MD"], f"j = {entry['j']}"
