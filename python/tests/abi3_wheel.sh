#!/bin/sh
# SPDX-License-Identifier: MIT
# One wheel for every version from 3.11: Debian's Python builds it from a copy of the package's
# folder (offline, with Debian's setuptools and wheel), its tag must be abi3, and pip installs
# that same file, from no index, into a fresh virtual environment of each interpreter given,
# where the matrix script runs against it.
#   abi3_wheel.sh PYTHON_SOURCE_DIR WORK_DIR INTERPRETER...
set -eu
source_dir=$1 work=$2
shift 2
rm -rf "$work"
mkdir -p "$work"
# The copy follows the link to the core's sources; the build's leftovers stay in WORK_DIR.
cp -RL "$source_dir" "$work/python"
rm -rf "$work/python/build" "$work/python/tarvelix.egg-info"
/usr/bin/python3 -m pip wheel --no-build-isolation --no-deps --no-index -w "$work/wheels" "$work/python"
wheels=$(ls "$work"/wheels/*.whl)
echo "built: $wheels"
case $wheels in
  *" "* | *"
"*) echo "more than one wheel was built"; exit 1 ;;
  *-cp311-abi3-*.whl) ;;
  # Built by 3.12 or later: the module declares it may load in a subinterpreter of its own GIL.
  *-cp312-abi3-*.whl) TARVELIX_OWN_GIL=1; export TARVELIX_OWN_GIL ;;
  *) echo "not an abi3 wheel for 3.11 and later: $wheels"; exit 1 ;;
esac
for interpreter in "$@"; do
  venv=$work/venv-$(basename "$interpreter")
  "$interpreter" -m venv "$venv"
  "$venv/bin/python" -m pip install --quiet --no-index --disable-pip-version-check "$wheels"
  # From WORK_DIR, where no tarvelix folder lies, so the installed package is the one imported.
  (cd "$work" && "$venv/bin/python" -c 'import tarvelix; print(tarvelix.__file__)' | grep -q "^$venv/") ||
    { echo "$venv does not import its installed tarvelix"; exit 1; }
  (cd "$work" && "$venv/bin/python" "$source_dir/tests/matrix_check.py")
done
