#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""tests/docs_commands.py on a small source tree of its own: the pages' blocks see the source
entries they are given and nothing else of the tree, whatever else lies in it."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "docs_commands.py")

PAGE = """# A page
```console run
$ cat kat/answer.txt
42
$ mkdir out build obj-x86_64-linux-gnu; ls
build
kat
obj-x86_64-linux-gnu
out
```
"""


class DocsCommandsTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.source = os.path.join(self.scratch.name, "source")
        # What a source tree holds beside its own files: build folders of any name.
        for folder in ("kat", "out", "build", "obj-x86_64-linux-gnu", "docs"):
            os.makedirs(os.path.join(self.source, folder))
        with open(os.path.join(self.source, "kat", "answer.txt"), "w", encoding="utf-8") as f:
            f.write("42\n")
        self.page = os.path.join(self.source, "docs", "page.md")
        with open(self.page, "w", encoding="utf-8") as f:
            f.write(PAGE)

    def tearDown(self):
        self.scratch.cleanup()

    def run_script(self, *links):
        arguments = [a for entry in links for a in ("--link", entry)]
        return subprocess.run([sys.executable, SCRIPT, "--source", self.source, *arguments,
                               self.page], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, check=False)

    def test_only_the_linked_entries_are_there(self):
        done = self.run_script("kat")
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertIn("1 blocks run, 0 marked norun, 0 failed", done.stdout)

    def test_a_page_using_an_entry_not_linked_fails(self):
        done = self.run_script()
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn("kat/answer.txt: No such file or directory", done.stdout)

    def test_a_link_that_is_not_an_entry_is_refused(self):
        for entry in ("missing", "kat/answer.txt", ".."):
            with self.subTest(entry=entry):
                done = self.run_script(entry)
                self.assertEqual(done.returncode, 2, done.stdout)
                self.assertIn(f"--link {entry}: not an entry of", done.stdout)


if __name__ == "__main__":
    unittest.main()
