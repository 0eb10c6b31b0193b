# SPDX-License-Identifier: MIT
"""Misuses the stubs must catch under mypy --strict: each line marked "error" is one mypy reports."""

import tarvelix

tarvelix.new(256, "text")  # error: a str is not a buffer
tarvelix.new(256.0)  # error: a float is not a length
tarvelix.tarvelix_256(usedforsecurity="no")  # error: not a bool
text: str = tarvelix.new().digest()  # error: digest gives bytes
tarvelix.hash_many([b"a"], lengths=[1])  # error: lengths go with one buffer
tarvelix.new().update_bits(b"a", "8")  # error: the count is an integer
tarvelix.hash_many(256, [b"a"], bits=224)  # error: bits given twice
