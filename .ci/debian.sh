#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages as a user meets them (as root, on a machine where they may be installed):
# build them from a copy of the tree, lint them, install them, use each as its users do, then
# purge them and check that none of their files is left behind.
#
#   .ci/debian.sh [WORK]     WORK (default build/debian) receives the copy, the packages, logs
#
# DEB_BUILD_OPTIONS is passed on (e.g. "nocheck" to leave the test suite out of the build);
# parallel=<processors> is added when it names none.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(realpath -m "${1:-build/debian}")

trap 'echo "debian.sh: line $LINENO failed: $BASH_COMMAND" >&2' ERR

if ((EUID != 0)); then
  echo "debian.sh: installs and purges packages, so it runs as root" >&2
  exit 1
fi

apt_get() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y --no-install-recommends \
    "$@"
}

# The tools around the build, then the build dependencies that debian/control names.
tools/install-packages --packages build-essential dpkg-dev debhelper lintian man-db pkg-config cmake
if ! dpkg-checkbuilddeps 2>/dev/null; then
  apt_get update
  apt_get build-dep ./
fi

# The packages this tree builds, as debian/control names them.
mapfile -t packages < <(sed -n 's/^Package: *//p' debian/control)

# A copy of the tree, so that dpkg-buildpackage writes beside the copy, not into the repository.
rm -rf "$work"
mkdir -p "$work/tarvelix"
git ls-files -z --cached --others --exclude-standard |
  xargs -0 cp -P --parents -t "$work/tarvelix"

options=${DEB_BUILD_OPTIONS:-}
[[ $options == *parallel=* ]] || options="$options parallel=$(nproc)"
echo "debian.sh: DEB_BUILD_OPTIONS=${options# }"
# With the PATH of the shell that runs it, as a user builds packages: debian/rules itself makes
# Debian's interpreters the ones the build runs.
(cd "$work/tarvelix" && DEB_BUILD_OPTIONS=${options# } dpkg-buildpackage -us -uc -b)

cd "$work"
lintian --fail-on error,warning --display-info ./*.changes

# Anything of a previous run goes first, so that what is checked is what this run installed.
installed_before=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' &&
    installed_before+=("$package")
done
((${#installed_before[@]} == 0)) || apt_get purge "${installed_before[@]}"

mapfile -t debs < <(ls ./*.deb)
apt_get install "${debs[@]}"
mapfile -t names < <(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Package; done)
for name in "${names[@]}"; do dpkg -L "$name"; done | sort -u >files.txt

# As a user would, in a directory of its own (debian/tests/installed, also run by autopkgtest).
purged=0
# A failure below still removes the packages, so that the machine is left as it was found.
trap '((purged)) || apt_get purge "${names[@]}" >/dev/null' EXIT
bash "$work/tarvelix/debian/tests/installed"

# Purged, they leave nothing: no file of theirs, and no directory that only they had made.
apt_get purge "${names[@]}"
purged=1
left=()
while IFS= read -r path; do
  [[ $path != /. && ( -e $path || -L $path ) ]] || continue
  if [[ -d $path && ! -L $path ]]; then
    # Directories the system shares (/usr/lib/x86_64-linux-gnu...) stay, as they should.
    dpkg-query -S "$path" >/dev/null 2>&1 && continue
  fi
  left+=("$path")
done <files.txt
if ((${#left[@]})); then
  printf 'debian.sh: left behind after purge: %s\n' "${left[@]}" >&2
  exit 1
fi
echo "debian.sh: ${names[*]} built, linted, installed, used and purged without a trace"
