# SPDX-License-Identifier: MIT
"""The module against callers whose own objects turn on the call: another thread emptying the
list of messages while they are hashed without the GIL, a length's __index__ or a message's
__buffer__ emptying the list being walked, a name whose lower() lies. Each must give the digests
of the messages as they were at the call, or a clear error, never a crash or a digest of freed
memory. Standard library only, so that it runs under every interpreter of the matrix; CTest runs
it with PYTHONMALLOC=debug, which fills freed memory at once, so that a message read after it
was freed gives a wrong digest (or a crash) on every run rather than only sometimes."""

import random
import sys
import threading
import unittest

import tarvelix

HAS_BUFFER_DUNDER = sys.version_info >= (3, 12)


def digest(message, bits=256):
    return tarvelix.new(bits, message).digest()


def fresh(seed, size):
    """A new bytes object, so that a list made of these holds their only references."""
    return random.Random(seed).getrandbits(8 * size).to_bytes(size, "little")


class Index:
    """A length that is not an int: its __index__ runs the caller's code."""

    def __init__(self, value, action=None):
        self.value, self.action = value, action

    def __index__(self):
        if self.action is not None:
            self.action()
        return self.value


class Exporter:
    """A message that is not a buffer itself: its __buffer__ (3.12 and later) runs the caller's
    code before it hands out a view of its bytes."""

    def __init__(self, data, action=None):
        self.data, self.action = data, action

    def __buffer__(self, flags):
        if self.action is not None:
            self.action()
        return memoryview(self.data)


class AnotherThreadEmptiesTheList(unittest.TestCase):
    def test_the_digests_are_those_of_the_messages_at_the_call(self):
        # Eight messages of 2 MiB held by the list alone. The other thread is woken just before
        # the call and gets the GIL as soon as the call lets go of it to hash: if the call held
        # no reference of its own, clearing the list would free the messages under it. Whether
        # the clear lands during the hashing or after, the digests must be the same.
        count, size = 8, 2 << 20
        expected = [digest(fresh(seed, size)) for seed in range(count)]
        for _ in range(4):
            messages = [fresh(seed, size) for seed in range(count)]
            go = threading.Event()
            clearer = threading.Thread(target=lambda: (go.wait(), messages.clear()))
            clearer.start()
            go.set()
            got = tarvelix.hash_many(messages, 256)
            clearer.join()
            self.assertEqual(got, expected)


class ItsOwnItemsEmptyTheList(unittest.TestCase):
    def test_a_length_emptying_the_lengths_list(self):
        # The first length clears the list: the lengths are still those given at the call, the
        # later length objects held by the call although the list has dropped them.
        for place in (0, 1, 2):
            lengths = [Index(3), Index(2), Index(4)]
            lengths[place].action = lengths.clear
            got = tarvelix.hash_many(b"abcdefghi", lengths=lengths)
            self.assertEqual(got, [digest(b"abc"), digest(b"de"), digest(b"fghi")], place)

    def test_a_length_growing_the_lengths_list(self):
        lengths = [Index(3), 2]
        lengths[0].action = lambda: lengths.extend([1] * 10)
        self.assertEqual(tarvelix.hash_many(b"abcde", lengths=lengths), [digest(b"abc"), digest(b"de")])

    @unittest.skipUnless(HAS_BUFFER_DUNDER, "__buffer__ in Python needs 3.12 or later")
    def test_a_message_emptying_the_messages_list(self):
        # Before, among and after the bytes messages whose only references the list holds:
        # past 2 KiB in all, so hashed without the GIL.
        for place in (0, 2, 4):
            messages = [fresh(seed, 3000) for seed in range(4)]
            expected = [digest(m) for m in messages]
            exporter = Exporter(b"exported", messages.clear)
            messages.insert(place, exporter)
            expected.insert(place, digest(b"exported"))
            self.assertEqual(tarvelix.hash_many(messages), expected, place)

    @unittest.skipUnless(HAS_BUFFER_DUNDER, "__buffer__ in Python needs 3.12 or later")
    def test_a_message_refusing_its_buffer_after_emptying_the_list(self):
        messages = [fresh(1, 3000), None, fresh(2, 3000)]

        def clear_and_fail():
            messages.clear()
            raise RuntimeError("no buffer today")

        messages[1] = Exporter(b"", clear_and_fail)
        with self.assertRaisesRegex(RuntimeError, "no buffer today"):
            tarvelix.hash_many(messages)


class NamesThatLie(unittest.TestCase):
    def test_a_str_subclass_is_read_as_the_characters_it_holds(self):
        # As hashlib.new reads a name: its own lower() is never asked, so one returning
        # something that is not a str (or another name) changes nothing.
        class Odd(str):
            def lower(self):
                return 42

        class Liar(str):
            def lower(self):
                return "tarvelix-512"

        self.assertEqual(tarvelix.new(Odd("TARVELIX-384")).bits, 384)
        self.assertEqual(tarvelix.hash_many([b"abc"], Odd("tarvelix-224")), [digest(b"abc", 224)])
        self.assertEqual(tarvelix.new(Liar("tarvelix-224")).bits, 224)
        for name in (Odd("sha256"), Liar("x"), Odd("")):
            with self.assertRaises(ValueError):
                tarvelix.new(name)


if __name__ == "__main__":
    print(f"Python {sys.version.split()[0]} at {sys.executable}; module {tarvelix._tarvelix.__file__}")
    unittest.main(verbosity=1)
