#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the release configuration for other targets with warnings as errors and runs the whole
# test suite on each: aarch64, s390x (big-endian) and armhf under qemu-user, i686 natively.
# Installs what the targets need from Debian first (multiarch GoogleTest, cross compilers,
# qemu-user), then builds and tests the targets in parallel.
#   .ci/cross.sh TARGET...     (TARGET: aarch64, s390x, i686, armhf, or all)
# CROSS_LONG lists the targets that also run the tests labelled long (default: every target
# named). CROSS_EXHAUSTIVE lists those of them that also run the ones labelled exhaustive,
# searches over all 2^32 values of a word that would take a processor for many minutes under
# qemu-user (default: i686, the one run natively). CROSS_JOBS: the processors to share out
# (default: all). CROSS_PREPARE_ONLY=1 installs what the targets need and stops there, so
# that the packages (headers shared with the host among them) are in place before anything
# else builds beside the cross builds.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=()
for target in "$@"; do
  case $target in
    all) targets+=(aarch64 s390x i686 armhf) ;;
    aarch64 | s390x | i686 | armhf) targets+=("$target") ;;
    *)
      echo "usage: $0 TARGET... (aarch64, s390x, i686, armhf or all)" >&2
      exit 2
      ;;
  esac
done
if ((${#targets[@]} == 0)); then
  echo "usage: $0 TARGET... (aarch64, s390x, i686, armhf or all)" >&2
  exit 2
fi
long=" ${CROSS_LONG-${targets[*]}} "
exhaustive=" ${CROSS_EXHAUSTIVE-i686} "

# Debian's architecture and toolchain prefix for each target.
declare -A arch=([aarch64]=arm64 [s390x]=s390x [i686]=i386 [armhf]=armhf)
declare -A triplet=([aarch64]=aarch64-linux-gnu [s390x]=s390x-linux-gnu [i686]=i686-linux-gnu
  [armhf]=arm-linux-gnueabihf)

# --- What the targets need ---------------------------------------------------------------------
packages=(cmake ninja-build)
for target in "${targets[@]}"; do
  a=${arch[$target]}
  packages+=("g++-${triplet[$target]}" "libgtest-dev:$a" "libgmock-dev:$a")
  case $target in
    # Runs on the x86-64 kernel: its own C++ runtime, and glibc's symbols for valgrind.
    i686) packages+=(libstdc++6:i386 libc6-dbg:i386) ;;
    # The locale sources, for the big-endian copy of C.UTF-8 made below.
    s390x) packages+=(qemu-user locales) ;;
    *) packages+=(qemu-user) ;;
  esac
done
foreign=$(dpkg --print-foreign-architectures)
for target in "${targets[@]}"; do
  if ! grep -qx "${arch[$target]}" <<<"$foreign" && [[ ${arch[$target]} != amd64 ]]; then
    dpkg --add-architecture "${arch[$target]}"
  fi
done
# A newly added architecture's packages are missing, so its package lists are fetched here.
tools/install-packages --packages "${packages[@]}"

# A big-endian C library rejects the host's little-endian locale files: give it its own copy of
# C.UTF-8 in the folder qemu-user looks in first (its -L prefix).
for target in "${targets[@]}"; do
  if [[ $target == s390x ]]; then
    locale_dir=/usr/${triplet[$target]}/usr/lib/locale/C.utf8
    if [[ ! -f $locale_dir/LC_CTYPE ]]; then
      mkdir -p "$(dirname "$locale_dir")"
      localedef --big-endian --no-archive -i C -f UTF-8 "$locale_dir"
    fi
  fi
done

[[ ${CROSS_PREPARE_ONLY:-} == 1 ]] && exit 0

# --- Build and test, all targets at once -------------------------------------------------------
total_jobs=${CROSS_JOBS:-$(nproc)}
jobs=$((total_jobs / ${#targets[@]}))
((jobs >= 2)) || jobs=2
mkdir -p build

run_target() {
  local target=$1 start step_start
  start=$(date +%s)
  # As in the test presets: the emulated targets leave out the exhaustive searches.
  local filter=(-LE exhaustive)
  [[ $exhaustive == *" $target "* ]] && filter=()
  [[ $long == *" $target "* ]] || filter=(-LE long)
  step_start=$start
  cmake --preset "$target"
  cmake --build --preset "$target" -j "$jobs"
  echo "cross: $target built in $(($(date +%s) - step_start)) s"
  step_start=$(date +%s)
  # Not the test preset, whose label filter a -LE given here would not replace.
  ctest --test-dir "build/$target" --output-on-failure --no-tests=error -j "$jobs" "${filter[@]}"
  echo "cross: $target tested in $(($(date +%s) - step_start)) s${filter:+ (without the tests labelled ${filter[1]})}"
}

declare -A pid
started=$(date +%s)
for target in "${targets[@]}"; do
  run_target "$target" >"build/cross-$target.log" 2>&1 &
  pid[$target]=$!
done
failed=()
for target in "${targets[@]}"; do
  if wait "${pid[$target]}"; then
    echo "cross: $target passed ($(grep -h '^cross: ' "build/cross-$target.log" | cut -d' ' -f3- |
      paste -sd';' -))"
  else
    failed+=("$target")
  fi
done

for target in "${targets[@]}"; do
  grep -h 'not registered' "build/cross-$target.log" | sed "s/^-- /configured on $target: /" || true
  bash .ci/skips.sh "build/$target" "$target"
done
for target in "${failed[@]}"; do
  echo "=== cross: $target FAILED; its log (build/cross-$target.log) follows ==="
  cat "build/cross-$target.log"
done
echo "cross: ${targets[*]} took $(($(date +%s) - started)) s together"
((${#failed[@]} == 0))
