# SPDX-License-Identifier: MIT
"""Python's hashlib reaching Tarvelix-1 through the tarvelix provider (OPENSSL_CONF names a
configuration that activates it). Tarvelix-1 is not secure: anyone can forge it.

Run as: OPENSSL_CONF=... python3 hashlib_test.py KAT_DIR
"""
import hashlib
import os
import sys
import unittest

KAT_DIR = sys.argv.pop(1) if len(sys.argv) > 1 else "kat/answers"
LENGTHS = (224, 256, 384, 512)
ABC_256 = "99c9b9744fc81c819b0a1813cd8940fed69db5b14cfa07f0ba591dfc3c02e872"


def whole_byte_entries(bits):
    """(message, digest) of every ShortMsg entry whose length is a whole number of bytes."""
    entries, length, message = [], None, None
    with open(os.path.join(KAT_DIR, f"ShortMsgKAT_{bits}.txt")) as answers:
        for line in answers:
            key, _, value = line.partition(" = ")
            if key == "Len":
                length = int(value)
            elif key == "Msg":
                message = bytes.fromhex(value.strip())
            elif key == "MD" and length % 8 == 0:
                entries.append((message[: length // 8], value.strip().lower()))
    return entries


class Hashlib(unittest.TestCase):
    def test_known_answers_at_every_length(self):
        for bits in LENGTHS:
            entries = whole_byte_entries(bits)
            self.assertTrue(entries)
            for message, digest in entries:
                with self.subTest(bits=bits, length=len(message)):
                    self.assertEqual(hashlib.new(f"tarvelix-{bits}", message).hexdigest(), digest)

    def test_updates_and_copies_continue_from_the_common_prefix(self):
        h = hashlib.new("TARVELIX-256")
        for piece in (b"", b"a", b"", b"b"):
            h.update(piece)
        c = h.copy()
        h.update(b"c")
        c.update(b"d")
        self.assertEqual(h.hexdigest(), ABC_256)
        self.assertEqual(h.hexdigest(), ABC_256)  # digest() leaves the object usable
        self.assertEqual(c.hexdigest(), hashlib.new("tarvelix-256", b"abd").hexdigest())
        self.assertNotEqual(c.hexdigest(), ABC_256)

    def test_sizes(self):
        for bits in LENGTHS:
            h = hashlib.new(f"tarvelix-{bits}")
            self.assertEqual(h.digest_size, bits // 8)
            self.assertEqual(h.block_size, bits // 8)
            self.assertEqual(len(h.digest()), bits // 8)

    def test_name(self):
        # Python 3.11 names an OpenSSL digest by its numeric object id, which OpenSSL 3.0 gives
        # only to its own built-in digests: any provider's digest is "undefined" there. A later
        # Python or OpenSSL that reads the provider's name must give the fetched one.
        name = hashlib.new("tarvelix-384").name
        self.assertIn(name.lower(), ("tarvelix-384", "undefined"))

    def test_unknown_length_is_refused(self):
        with self.assertRaises(ValueError):
            hashlib.new("tarvelix-128")


if __name__ == "__main__":
    unittest.main()
