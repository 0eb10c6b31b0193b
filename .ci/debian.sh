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
tools=(build-essential dpkg-dev debhelper lintian man-db pkg-config cmake)
missing=()
for package in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  apt_get update
  apt_get install "${missing[@]}"
fi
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
# The system's own tools only: an interpreter of a version manager earlier on PATH (pyenv's
# python3.11, say) would run the Python module's tests without Debian's pytest.
(cd "$work/tarvelix" &&
  PATH=/usr/sbin:/usr/bin:/sbin:/bin DEB_BUILD_OPTIONS=${options# } dpkg-buildpackage -us -uc -b)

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

# As a user: a checksum made and checked by the installed tarvelixsum, its man page, a C program
# through pkg-config and a C++ one through find_package against /usr, with nothing of the tree.
user=$(mktemp -d)
purged=0
# A failure below still removes the packages, so that the machine is left as it was found.
trap 'rm -rf "$user"; ((purged)) || apt_get purge "${names[@]}" >/dev/null' EXIT
cd "$user"
[[ $(command -v tarvelixsum) == /usr/bin/tarvelixsum ]]
printf 'abc' >abc.txt
tarvelixsum abc.txt >SUMS
grep -qx '99c9b9744fc81c819b0a1813cd8940fed69db5b14cfa07f0ba591dfc3c02e872  abc.txt' SUMS
[[ $(tarvelixsum -c SUMS) == "abc.txt: OK" ]]
echo x >>abc.txt
if tarvelixsum -c --status SUMS; then
  echo "debian.sh: tarvelixsum -c passed a changed file" >&2
  exit 1
fi
[[ $(man -w tarvelixsum) == /usr/share/man/man1/tarvelixsum.1.gz ]]

cat >hash.c <<'EOF'
#include <stdio.h>
#include <tarvelix.h>

int main(void) {
    uint8_t digest[TARVELIX_MAX_DIGEST_BYTES];
    if (tarvelix_hash(256, (const uint8_t*)"abc", 24, digest) != TARVELIX_SUCCESS)
        return 1;
    for (int i = 0; i < 32; ++i)
        printf("%02x", digest[i]);
    printf("\n");
    return 0;
}
EOF
# shellcheck disable=SC2046  # pkg-config's words are separate arguments
cc -o hash_c hash.c $(pkg-config --cflags --libs tarvelix)
[[ $(./hash_c) == 99c9b9744fc81c819b0a1813cd8940fed69db5b14cfa07f0ba591dfc3c02e872 ]]
# The static library too, as pkg-config --static describes it.
# shellcheck disable=SC2046
cc -static -o hash_static hash.c $(pkg-config --static --cflags --libs tarvelix)
[[ $(./hash_static) == 99c9b9744fc81c819b0a1813cd8940fed69db5b14cfa07f0ba591dfc3c02e872 ]]

mkdir cxx
cat >cxx/CMakeLists.txt <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(user LANGUAGES CXX)
find_package(tarvelix 1.0 REQUIRED)
add_executable(hash_cxx main.cpp)
target_link_libraries(hash_cxx PRIVATE tarvelix::tarvelix)
EOF
cat >cxx/main.cpp <<'EOF'
#include <cstdio>
#include <tarvelix.h>

int main() {
    tarvelix::Hasher hasher(256);
    hasher.update("ab").update("c");
    std::puts(hasher.finalize().hex().c_str());
}
EOF
cmake -S cxx -B cxx/build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build cxx/build >/dev/null
[[ $(cxx/build/hash_cxx) == 99c9b9744fc81c819b0a1813cd8940fed69db5b14cfa07f0ba591dfc3c02e872 ]]
# The shipped example builds against the installed header and library alone.
c++ -std=c++20 -o hash_file /usr/share/doc/libtarvelix-dev/examples/hash_file.cpp -ltarvelix
[[ $(./hash_file SUMS) == $(tarvelixsum --no-names SUMS) ]]

# The bindings, when this tree packages them.
if [[ " ${names[*]} " == *" python3-tarvelix "* ]]; then
  /usr/bin/python3 -c 'import tarvelix'
  # ... and it is the installed module, and it hashes.
  module=$(/usr/bin/python3 -c 'import tarvelix; print(tarvelix.__file__)')
  [[ $module == /usr/lib/python3/dist-packages/tarvelix/__init__.py ]]
  digest=$(/usr/bin/python3 -c 'import tarvelix; print(tarvelix.tarvelix_256(b"abc").hexdigest())')
  [[ $digest == 99c9b9744fc81c819b0a1813cd8940fed69db5b14cfa07f0ba591dfc3c02e872 ]]
fi
for name in "${names[@]}"; do
  if [[ $name == openssl-provider-* ]]; then
    openssl list -digest-algorithms -provider tarvelix >algorithms.txt
    grep -qx '  TARVELIX-256 @ tarvelix' algorithms.txt
    printf abc >abc-again.txt
    [[ $(openssl dgst -provider tarvelix -TARVELIX-256 abc-again.txt) == \
      "TARVELIX-256(abc-again.txt)= 99c9b9744fc81c819b0a1813cd8940fed69db5b14cfa07f0ba591dfc3c02e872" ]]
  fi
done
cd "$work"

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
