#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the commands shown in the documentation, so that it cannot drift from the programs.

Every fenced block in sh, console, bash or shell must say whether it runs: "```sh run" or
"```console run" is run, "```sh norun" is not (root, network, long builds). A block that says
neither is an error, so a new command cannot escape the test unnoticed.

- An "sh run" block is one bash script that must succeed.
- A "console run" block is a session: each "$ " line is a command, the lines after it are its
  output (standard output and error together), and a line "..." stands for any lines. A command
  must exit 0 unless its line says "status N" in a comment.

All blocks of one page run in order in one fresh directory, with the built programs first on
PATH. It holds links to the source tree's entries that the pages use (--link, kat for
kat/answers/...) and nothing else of it, so that whatever else lies in the source tree (a build
folder named "out", say) cannot meet a page's own files.

    docs_commands.py --source DIR [--link ENTRY]... [--program FILE]... [--env NAME=VALUE]...
                     PAGE.md...
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

COMMAND_LANGUAGES = {"sh", "console", "bash", "shell"}
FENCE = re.compile(r"^(\s*)(`{3,}|~{3,})(.*)$")
STATUS = re.compile(r"#.*\bstatus (\d+)\b")


class Block:
    def __init__(self, page, line, language, mode, text):
        self.page, self.line, self.language, self.mode, self.text = (page, line, language, mode,
                                                                       text)

    def where(self):
        return f"{self.page}:{self.line}"


def read_blocks(page):
    """The fenced blocks of a page, with the line of their opening fence."""
    blocks, errors = [], []
    with open(page, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        opening = FENCE.match(lines[i])
        if not opening:
            i += 1
            continue
        indent, fence, info = opening.groups()
        words = info.split()
        body, j = [], i + 1
        while j < len(lines):
            closing = FENCE.match(lines[j])
            if closing and closing.group(2).startswith(fence) and not closing.group(3).strip():
                break
            body.append(lines[j][len(indent):] if lines[j].startswith(indent) else lines[j])
            j += 1
        if j == len(lines):
            errors.append(f"{page}:{i + 1}: the block is never closed")
        language = words[0] if words else ""
        if language in COMMAND_LANGUAGES:
            mode = words[1] if len(words) > 1 else ""
            if mode not in ("run", "norun"):
                errors.append(f"{page}:{i + 1}: a {language} block must say 'run' or 'norun' "
                              f"after the language")
            else:
                blocks.append(Block(page, i + 1, language, mode, "\n".join(body) + "\n"))
        i = j + 1
    return blocks, errors


def parse_session(block):
    """The commands of a console block, each with its expected output lines."""
    steps, lines = [], block.text.rstrip("\n").split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.startswith("$ "):
            if steps:
                steps[-1][1].append(line)
            elif line.strip():
                raise ValueError(f"{block.where()}: output before the first '$ ' command")
            i += 1
            continue
        command = line[2:]
        while command.endswith("\\") and i + 1 < len(lines):
            i += 1
            following = lines[i]
            command += "\n" + (following[2:] if following.startswith("> ") else following)
        steps.append((command, []))
        i += 1
    return steps


def matches(expected, actual):
    """Whether the actual lines fit the expected ones, where "..." stands for any lines."""
    if not expected:
        return not actual
    if expected[0] == "...":
        return any(matches(expected[1:], actual[k:]) for k in range(len(actual) + 1))
    return bool(actual) and expected[0] == actual[0] and matches(expected[1:], actual[1:])


def run_shell(script, cwd, env):
    return subprocess.run(["bash", "-eu", "-o", "pipefail", "-c", script], cwd=cwd, env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=300)


def run_block(block, cwd, env):
    """Runs one block; returns the reasons it failed (none if it passed)."""
    if block.language != "console":
        done = run_shell(block.text, cwd, env)
        if done.returncode != 0:
            return [f"{block.where()}: the block exited with {done.returncode}:\n"
                    f"{block.text}--- its output:\n"
                    f"{done.stdout.decode('utf-8', 'replace')}"]
        return []
    failures = []
    for command, expected in parse_session(block):
        # Trailing blank lines only separate the step from the next in the page.
        while expected and not expected[-1].strip():
            expected.pop()
        done = run_shell(command, cwd, env)
        text = done.stdout.decode("utf-8", "replace")
        actual = text.split("\n")
        if actual and actual[-1] == "":
            actual.pop()
        status = STATUS.search(command)
        wanted = int(status.group(1)) if status else 0
        if done.returncode != wanted:
            failures.append(f"{block.where()}: $ {command}\n  exited with {done.returncode}, "
                            f"expected {wanted}; its output:\n{text}")
        elif not matches(expected, actual):
            failures.append(f"{block.where()}: $ {command}\n--- expected:\n" +
                            "\n".join(expected) + "\n--- got:\n" + text)
    return failures


def prepare(work, source, links, programs):
    """Links to the named source entries in the run directory; the programs in bin/."""
    run = os.path.join(work, "run")
    os.mkdir(run)
    for entry in links:
        os.symlink(os.path.join(source, entry), os.path.join(run, entry))
    bin_dir = os.path.join(work, "bin")
    os.mkdir(bin_dir)
    for program in programs:
        os.symlink(os.path.abspath(program), os.path.join(bin_dir, os.path.basename(program)))
    home = os.path.join(work, "home")
    os.mkdir(home)
    return run, bin_dir, home


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("--link", action="append", default=[],
                        help="an entry of the source tree's top level that the pages use")
    parser.add_argument("--program", action="append", default=[], help="a program for PATH")
    parser.add_argument("--env", action="append", default=[], help="NAME=VALUE for the blocks")
    parser.add_argument("pages", nargs="+")
    args = parser.parse_args()
    for entry in args.link:
        if "/" in entry or entry in (".", "..") or not os.path.exists(
                os.path.join(args.source, entry)):
            parser.error(f"--link {entry}: not an entry of {args.source}")

    failures, ran, skipped = [], 0, 0
    for page in args.pages:
        blocks, errors = read_blocks(page)
        failures += errors
        work = tempfile.mkdtemp(prefix="docs-commands-")
        try:
            run, bin_dir, home = prepare(work, os.path.abspath(args.source), args.link,
                                         args.program)
            env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""),
                       HOME=home, LC_ALL="C", TZ="UTC",
                       TARVELIX_SOURCE=os.path.abspath(args.source))
            env.pop("LANGUAGE", None)
            for setting in args.env:
                name, _, value = setting.partition("=")
                env[name] = value
            for block in blocks:
                if block.mode == "norun":
                    skipped += 1
                    continue
                ran += 1
                try:
                    failures += run_block(block, run, env)
                except (ValueError, subprocess.TimeoutExpired) as error:
                    failures.append(f"{block.where()}: {error}")
        finally:
            shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print(failure, file=sys.stderr)
    print(f"{ran} blocks run, {skipped} marked norun, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
