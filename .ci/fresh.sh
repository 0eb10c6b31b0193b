#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's set-up on a fresh Debian 12, as a newcomer meets it: debootstrap makes a minimal
# root from this machine's own archive, the committed tree is cloned into it, and the two
# set-up commands of the README (the lines of its first "sh norun" block, read from the README
# itself) run there as root with a plain root PATH, then again as a normal user who prefixes
# tools/install-packages with sudo, as the README tells them to. Fails when a command fails, and
# names the tests that failed.
#
#   .ci/fresh.sh [WORK]     WORK (default build/fresh) receives the root and the logs
#
# FRESH_USER_LINES: how many of the set-up commands the normal user runs (default both; 0
# leaves the user's run out). FRESH_CACHE (default /var/cache/tarvelix-fresh) keeps the
# debootstrap tarball and the downloaded packages between runs: both are what the archive
# signed, checked when they were fetched, and the root itself is made anew each run.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(realpath -m "${1:-build/fresh}")
cache=${FRESH_CACHE:-/var/cache/tarvelix-fresh}
user_lines=${FRESH_USER_LINES:-2}
suite=bookworm
variant=minbase

if ((EUID != 0)); then
  echo "fresh.sh: makes a root file system and mounts into it, so it runs as root" >&2
  exit 1
fi

# The README's set-up commands, as the README writes them.
mapfile -t setup < <(awk '/^```sh norun$/ { inside = 1; next }
  inside && /^```/ { exit }
  inside && NF' README.md)
if ((${#setup[@]} != 2)); then
  echo "fresh.sh: the README's first sh norun block holds ${#setup[@]} commands, not 2" >&2
  exit 1
fi

tools/install-packages --packages debootstrap

# This machine's archive for the suite: its one-line entries and its deb822 stanzas.
host_sources() {
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk -v suite="$suite" '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ "^" suite "(-updates|-security)?$") { print; break } }' || true
  cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
    awk -v suite="$suite" 'BEGIN { RS = ""; ORS = "\n\n" }
      /(^|\n)Types:[^\n]*deb/ && $0 ~ "(^|\n)Suites:[^\n]* " suite "([ \n]|$)" && $0 !~ /(^|\n)Enabled: *no/' ||
    true
}
sources=$(host_sources)
mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p; s/^deb \(\[[^]]*\] \)\{0,1\}\([^ ]*\) .*/\2/p' <<<"$sources" |
  grep -v security | head -n 1)
if [[ -z $mirror ]]; then
  echo "fresh.sh: this machine's apt sources name no $suite archive" >&2
  exit 1
fi
echo "fresh.sh: Debian $suite ($variant) from $mirror"

step_started=0
step() {
  step_started=$(date +%s)
  echo "=== fresh: $*"
}
step_done() { echo "=== fresh: $1 in $(($(date +%s) - step_started)) s"; }

# --- The root ------------------------------------------------------------------------------------
# The tarball holds the packages debootstrap fetched, so that the next run unpacks rather than
# downloads; its name says what went into it, and it is fetched anew after 30 days. A package
# no run has read for 30 days leaves the cache (apt dates the files it fetches by the archive's
# own times, so their age says nothing of their use).
mkdir -p "$cache/archives/partial"
key=$(printf '%s\n' "$suite" "$variant" "$mirror" "$(debootstrap --version)" | sha256sum | cut -c1-16)
tarball=$cache/debootstrap-$suite-$variant-$key.tgz
find "$cache" -maxdepth 1 -name 'debootstrap-*.tgz' \( -mtime +30 -o ! -name "${tarball##*/}" \) \
  -delete
find "$cache/archives" -maxdepth 1 -name '*.deb' -atime +30 -delete
root=$work/root
rm -rf --one-file-system "$work"
mkdir -p "$work"
step "debootstrap"
if [[ ! -s $tarball ]]; then
  debootstrap --variant="$variant" --make-tarball="$tarball.part" "$suite" "$work/tarball-root" \
    "$mirror" >"$work/debootstrap.log" 2>&1 || { tail -n 30 "$work/debootstrap.log"; exit 1; }
  mv "$tarball.part" "$tarball"
  rm -rf --one-file-system "$work/tarball-root"
fi
debootstrap --variant="$variant" --unpack-tarball="$tarball" "$suite" "$root" "$mirror" \
  >>"$work/debootstrap.log" 2>&1 || { tail -n 30 "$work/debootstrap.log"; exit 1; }
step_done "debootstrap"

# The machine's own archive, its apt settings for it (a snapshot's dates, a proxy) and its
# certificate bundle, with the local authorities that the bundle is made from.
rm -f "$root/etc/apt/sources.list"
printf '%s\n' "$sources" >"$root/etc/apt/sources.list.d/host.sources"
grep -q '^Types:' <<<"$sources" || mv "$root/etc/apt/sources.list.d/host.sources" \
  "$root/etc/apt/sources.list.d/host.list"
apt-config dump | grep -E '^Acquire::(Check-Valid-Until|Check-Date|https?::Proxy)' \
  >"$root/etc/apt/apt.conf.d/50host" || true
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/usr/local/share/ca-certificates" "$root/etc/ssl/certs"
cp -r /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/" 2>/dev/null || true
cp /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/"
# npm reads the same bundle (Node keeps its own list otherwise).
echo "cafile=/etc/ssl/certs/ca-certificates.crt" >"$root/etc/npmrc"

# Runs a command in the root, in a mount namespace of its own: /proc, /sys, /dev and the cache
# of downloaded packages are mounted there and vanish with it, however the command ends. The root is made the namespace's own
# (pivot_root) rather than entered with chroot, so that what a real machine allows a user, such
# as Chromium's sandbox in a user namespace, is allowed here too.
#   in_root USER DIR COMMAND
in_root() {
  local user=$1 dir=$2 command=$3 home=/root path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
  [[ $user == root ]] || home=/home/$user path=/usr/local/bin:/usr/bin:/bin:/usr/games
  unshare --mount --propagation private -- bash -c '
    set -e
    root=$1 archives=$2
    shift 2
    mount --bind "$root" "$root"
    mount --bind "$archives" "$root/var/cache/apt/archives"
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    mkdir -p "$root/.host"
    cd "$root"
    pivot_root . .host
    umount -l /.host
    rmdir /.host
    exec "$@"' in_root "$root" "$cache/archives" \
    /usr/sbin/chroot --userspec="$user:$user" / /usr/bin/env -i HOME="$home" USER="$user" \
    LOGNAME="$user" SHELL=/bin/bash PATH="$path" /bin/bash -c "cd $dir && $command"
}

# The tests that failed in the last run of each build of a clone.
failed_tests() {
  local clone=$1 list
  for list in "$root$clone"/build/*/Testing/Temporary/LastTestsFailed.log; do
    [[ -f $list ]] || continue
    sed "s|^[0-9]*:|fresh: failed in ${list#"$root$clone"/build/}: |; s|/Testing/Temporary/LastTestsFailed.log||" \
      "$list"
  done
}

failures=()
# Runs each set-up command in a clone, as USER, each with its log and time.
#   run_setup USER CLONE LINE...
run_setup() {
  local user=$1 clone=$2 line n=0 log
  shift 2
  for line in "$@"; do
    n=$((n + 1))
    log=$work/$user-$n.log
    step "as $user, command $n: $line (log in ${log#"$PWD/"})"
    if in_root "$user" "$clone" "$line" >"$log" 2>&1; then
      step_done "as $user, command $n passed"
      grep -E '^[0-9]+% tests passed' "$log" || true
      for build in "$root$clone"/build/*/; do
        bash .ci/skips.sh "$build" "the fresh root ($user, $(basename "$build"))"
      done
    else
      step_done "as $user, command $n FAILED"
      tail -n 60 "$log"
      failed_tests "$clone"
      echo "fresh: $(df -Ph "$root" | awk 'NR == 2 { print $4 }') left on the disk after it"
      failures+=("as $user, command $n")
      return 1
    fi
  done
}

# --- As root --------------------------------------------------------------------------------------
git clone --quiet --no-hardlinks . "$root/root/tarvelix"
run_setup root /root/tarvelix "${setup[@]}" || true

# --- As a normal user ------------------------------------------------------------------------------
# A Debian installed without a root password makes its first user a sudoer; sudo is that
# machine's. The user's commands are the README's with sudo before tools/install-packages.
if ((user_lines > 0)) && ((${#failures[@]} == 0)); then
  step "a normal user with sudo"
  in_root root / "DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends sudo >/dev/null &&
    useradd --create-home --shell /bin/bash --groups sudo newcomer &&
    echo 'newcomer ALL=(ALL) NOPASSWD: ALL' >/etc/sudoers.d/newcomer"
  git clone --quiet --no-hardlinks . "$root/home/newcomer/tarvelix"
  in_root root / "chown -R newcomer:newcomer /home/newcomer/tarvelix"
  step_done "the user newcomer"
  user_setup=()
  for line in "${setup[@]:0:user_lines}"; do
    user_setup+=("${line//tools\/install-packages/sudo tools/install-packages}")
  done
  run_setup newcomer /home/newcomer/tarvelix "${user_setup[@]}" || true
fi

if ((${#failures[@]})); then
  echo "fresh: FAILED: ${failures[*]}"
  exit 1
fi
# The root is made anew by every run: once it has passed, only its logs are worth the disk.
rm -rf --one-file-system "$root"
echo "fresh: the README's set-up passed on a fresh Debian $suite, as root and as a user"
