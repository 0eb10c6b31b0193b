# SPDX-License-Identifier: MIT
"""The module under one interpreter, with the standard library alone (no pytest), so that it runs
under every CPython of the matrix: known answers at every length through every way in, the
update_bits rule, copy, both forms of hash_many, file_digest, threads sharing one object, the
hashlib habits, the exported names and a subinterpreter. Run with the module importable;
TARVELIX_KAT_DIR names the known-answer files (default: the repository's)."""

import array
import ctypes
import os
import sys
import tempfile
import threading
import unittest
from pathlib import Path

import tarvelix
import tarvelix._tarvelix

KAT_DIR = Path(os.environ.get("TARVELIX_KAT_DIR", Path(__file__).resolve().parents[2] / "kat" / "answers"))
BITS = (224, 256, 384, 512)


def short_messages(bits):
    """(Len, message, digest) for each entry of the short-message file: every bit length from 0
    to 2047."""
    entries, entry = [], {}
    for line in (KAT_DIR / f"ShortMsgKAT_{bits}.txt").read_text().splitlines() + [""]:
        if line.startswith("#"):
            continue
        if not line.strip():
            if "Len" in entry:
                entries.append((int(entry["Len"]), bytes.fromhex(entry["Msg"]), bytes.fromhex(entry["MD"])))
            entry = {}
            continue
        key, _, value = line.partition(" = ")
        entry[key] = value
    assert len(entries) == 2048, f"{len(entries)} entries for {bits} bits"
    return entries


def every_way_in(bits, message):
    """A Hasher fed message through each constructor and keyword a hashlib user would write."""
    constructor = getattr(tarvelix, f"tarvelix_{bits}")
    fed = tarvelix.new(bits)
    fed.update(message)
    return [
        constructor(message),
        constructor(data=message),
        constructor(message, usedforsecurity=False),
        tarvelix.new(bits, message),
        tarvelix.new(bits=bits, data=message, usedforsecurity=True),
        tarvelix.new(f"tarvelix-{bits}", message),
        tarvelix.new(f"TARVELIX-{bits}", data=message),
        tarvelix.Hasher(bits, message),
        tarvelix.Hasher(f"tarvelix-{bits}", message, usedforsecurity=False),
        fed,
    ]


class KnownAnswers(unittest.TestCase):
    def test_every_bit_length_through_update_bits(self):
        for bits in BITS:
            for length, message, expected in short_messages(bits):
                hasher = tarvelix.new(bits)
                hasher.update_bits(message, length)
                self.assertEqual(hasher.digest(), expected, f"{bits} bits, Len = {length}")

    def test_every_byte_length_through_every_constructor_and_hash_many(self):
        for bits in BITS:
            entries = [(b"" if length == 0 else message, expected)
                       for length, message, expected in short_messages(bits) if length % 8 == 0]
            for message, expected in entries:
                for hasher in every_way_in(bits, message):
                    self.assertEqual(hasher.digest(), expected, f"{bits} bits, {len(message)} bytes")
                    self.assertEqual(hasher.hexdigest(), expected.hex())
                    self.assertEqual((hasher.name, hasher.bits, hasher.digest_size), (f"tarvelix-{bits}", bits, bits // 8))
            messages = [m for m, _ in entries]
            digests = [d for _, d in entries]
            self.assertEqual(tarvelix.hash_many(messages, bits), digests)
            self.assertEqual(tarvelix.hash_many(tuple(bytearray(m) for m in messages), f"tarvelix-{bits}"), digests)
            joined = b"".join(messages)
            self.assertEqual(tarvelix.hash_many(joined, bits, lengths=[len(m) for m in messages]), digests)
            self.assertEqual(tarvelix.hash_many(joined, bits, lengths=array.array("H", map(len, messages))), digests)


class Rules(unittest.TestCase):
    def test_whole_bytes_through_update_bits_may_be_followed(self):
        hasher = tarvelix.new(384)
        hasher.update_bits(b"ab\xff", 16)
        hasher.update(b"c")
        self.assertEqual(hasher.digest(), tarvelix.tarvelix_384(b"abc").digest())

    def test_a_partial_byte_ends_the_message(self):
        hasher = tarvelix.new(256, b"head")
        hasher.update_bits(b"\xe0", 3)
        ended = hasher.digest()
        for target in (hasher, hasher.copy()):
            for call in (lambda: target.update(b"x"), lambda: target.update_bits(b"\x00", 8)):
                with self.assertRaises(ValueError):
                    call()
            self.assertEqual(target.digest(), ended)

    def test_a_copy_continues_on_its_own(self):
        message = bytes(range(256)) * 9
        for cut in (0, 1, 31, 32, 33, 1000, len(message)):
            hasher = tarvelix.new(512, message[:cut])
            copy = hasher.copy()
            hasher.update(message[cut:])
            copy.update(b"tail")
            self.assertEqual(hasher.digest(), tarvelix.tarvelix_512(message).digest())
            self.assertEqual(copy.digest(), tarvelix.tarvelix_512(message[:cut] + b"tail").digest())

    def test_hash_many_refusals(self):
        for call, error in [
            (lambda: tarvelix.hash_many(b"abc"), TypeError),
            (lambda: tarvelix.hash_many(b"abc", lengths=[1, 1]), ValueError),
            (lambda: tarvelix.hash_many(b"abc", lengths=[4]), ValueError),
            (lambda: tarvelix.hash_many(b"abc", lengths=[-1, 4]), ValueError),
            (lambda: tarvelix.hash_many([b"x"], 100), ValueError),
            (lambda: tarvelix.new("sha256"), ValueError),
        ]:
            with self.assertRaises(error):
                call()

    def test_file_digest(self):
        content = bytes(range(251)) * 2500
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "data.bin"
            path.write_bytes(content)
            with open(path, "rb") as f:
                f.seek(5)
                self.assertEqual(tarvelix.file_digest(f, 224).digest(), tarvelix.tarvelix_224(content[5:]).digest())


class Habits(unittest.TestCase):
    def test_names_version_and_repr(self):
        self.assertEqual([tarvelix.new(name).name for name in tarvelix.algorithms], list(tarvelix.algorithms))
        self.assertRegex(tarvelix.__version__, r"^\d+\.\d+\.\d+$")
        self.assertRegex(repr(tarvelix.new(384)), r"^<tarvelix-384 Hasher object at 0x[0-9a-f]+>$")

    def test_only_the_entry_point_is_exported(self):
        # A name found through the module may still come from a library it links (a shared
        # libtarvelix): only an address inside the module's own mappings is its export.
        path = os.path.realpath(tarvelix._tarvelix.__file__)
        try:
            with open("/proc/self/maps") as maps:
                ranges = [tuple(int(x, 16) for x in line.split()[0].split("-"))
                          for line in maps if line.rstrip().endswith(path)]
        except OSError:
            self.skipTest("no /proc/self/maps")
        library = ctypes.CDLL(path)

        def exported_by_the_module(name):
            if not hasattr(library, name):
                return False
            address = ctypes.cast(getattr(library, name), ctypes.c_void_p).value
            return any(start <= address < end for start, end in ranges)

        self.assertTrue(exported_by_the_module("PyInit__tarvelix"))
        for name in ("tarvelix_final", "tarvelix_hash_many", "_ZN8tarvelix4InitEPNS_9HashStateEi"):
            self.assertFalse(exported_by_the_module(name), name)

    def test_a_subinterpreter_gets_a_module_of_its_own(self):
        try:
            import _testcapi
        except ImportError:
            self.skipTest("this interpreter has no _testcapi")
        code = ("import tarvelix\n"
                "assert tarvelix.new(256, b'abc').hexdigest().startswith('99c9b9744fc81c81')\n")
        self.assertEqual(_testcapi.run_in_subinterp(code), 0)
        self.assertEqual(tarvelix.tarvelix_256(b"abc").hexdigest()[:16], "99c9b9744fc81c81")

    @unittest.skipUnless(sys.version_info >= (3, 12), "a GIL of its own comes with 3.12")
    def test_an_isolated_subinterpreter_imports_it(self):
        # One with its own GIL, which loads only modules declaring that they support it. A
        # module built for the stable ABI of 3.11 (the cp311-abi3 wheel) cannot declare it and
        # is refused; TARVELIX_OWN_GIL=1 says the module under test was built for 3.12 or later.
        try:
            import _interpreters as interpreters
            interpreter = interpreters.create("isolated")
        except ImportError:
            import _xxsubinterpreters as interpreters
            interpreter = interpreters.create(isolated=True)
        code = ("import tarvelix\n"
                "assert tarvelix.new(256, b'abc').hexdigest().startswith('99c9b9744fc81c81')\n"
                "assert tarvelix.hash_many(256, [b'abc'] * 3) == [tarvelix.tarvelix_256(b'abc').digest()] * 3\n")
        try:
            failure = interpreters.run_string(interpreter, code)
        except Exception as error:  # 3.12 raises what 3.13 returns
            failure = error
        finally:
            interpreters.destroy(interpreter)
        if os.environ.get("TARVELIX_OWN_GIL") == "1":
            self.assertIsNone(failure)
        else:
            self.assertIn("does not support loading in subinterpreters", str(failure))

    @unittest.skipUnless(sys.version_info >= (3, 10), "types can be made immutable from 3.10")
    def test_the_type_cannot_be_changed(self):
        with self.assertRaises(TypeError):
            tarvelix.Hasher.update = None
        self.assertEqual(tarvelix.new(256, b"abc").hexdigest()[:16], "99c9b9744fc81c81")


class Threads(unittest.TestCase):
    def test_two_threads_on_one_object_take_turns(self):
        # Both add the same piece, past 2 KiB so hashed without the GIL under the object's lock:
        # any serial order of the calls gives the piece repeated, an overlap another digest.
        piece = bytes((7 * i + 3) % 256 for i in range(4099))
        calls = 50
        shared = tarvelix.new(256)
        start = threading.Barrier(2)
        errors = []

        def work():
            try:
                start.wait()
                for _ in range(calls):
                    shared.update(piece)
            except BaseException as error:
                errors.append(error)

        threads = [threading.Thread(target=work) for _ in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(errors, [])
        self.assertEqual(shared.digest(), tarvelix.tarvelix_256(piece * (2 * calls)).digest())


if __name__ == "__main__":
    print(f"Python {sys.version.split()[0]} at {sys.executable}; module {tarvelix._tarvelix.__file__}")
    unittest.main(verbosity=1)
