# SPDX-License-Identifier: MIT
"""Runs mypy --strict over a typed user of the module (it must pass) and over misuses (each line
marked "error" must be reported, on that line, and nothing else). Arguments: the user, the
misuses, a cache folder. MYPYPATH names the folder holding the package with its stubs."""

import subprocess
import sys
from pathlib import Path


def mypy(path, cache):
    run = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-error-summary",
                          "--cache-dir", cache, path], capture_output=True, text=True)
    print(f"mypy --strict {path}: status {run.returncode}\n{run.stdout}{run.stderr}")
    return run


def main():
    user, misuse, cache = sys.argv[1:4]
    if mypy(user, cache).returncode != 0:
        sys.exit(f"{user} should pass")
    expected = {number for number, line in enumerate(Path(misuse).read_text().splitlines(), 1)
                if "# error" in line}
    reported = set()
    for line in mypy(misuse, cache).stdout.splitlines():
        parts = line.split(":")
        if len(parts) > 2 and parts[2].strip() == "error":
            reported.add(int(parts[1]))
    if reported != expected:
        sys.exit(f"errors reported on lines {sorted(reported)}, expected on {sorted(expected)}")
    print(f"the {len(expected)} misuses were each reported")


if __name__ == "__main__":
    main()
