#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The provider in OpenSSL's own harness: `openssl speed -evp` for TARVELIX-256 beside SHA256,
# SHA512, BLAKE2b512 and SHA3-256, and the library's tarvelix_update measured the same way
# (processor time, bytes per second) in the same run. Rounds alternate between them and each
# keeps its best, so a busy moment of the machine costs no one alone. Prints a table with each
# rate as a ratio to TARVELIX-256's, and the provider as a share of tarvelix_update.
#
#   bench/provider_speed.sh [BUILD_DIR] [SECONDS] [ROUNDS] [BLOCK_BYTES]
#
# BUILD_DIR defaults to build/release (built with the provider: libssl-dev installed).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
seconds=${2:-3}
rounds=${3:-3}
block=${4:-16384}
module_dir=$build/provider
speed=$build/bin/tarvelix_update_speed
if [[ ! -f $module_dir/tarvelix.so || ! -x $speed ]]; then
  echo "no provider in $build: build it (cmake --workflow --preset release, with libssl-dev)" >&2
  exit 1
fi

digests=(TARVELIX-256 SHA256 SHA512 BLAKE2b512 SHA3-256)
declare -A best
keep_best() { # name rate
  if [[ -z ${best[$1]:-} ]] || awk -v a="$2" -v b="${best[$1]}" 'BEGIN { exit !(a > b) }'; then
    best[$1]=$2
  fi
}
for ((round = 1; round <= rounds; round++)); do
  echo "round $round of $rounds..." >&2
  for digest in "${digests[@]}"; do
    rate=$(openssl speed -mr -seconds "$seconds" -bytes "$block" -provider-path "$module_dir" \
      -provider tarvelix -provider default -evp "$digest" 2>/dev/null |
      awk -F: '/^\+F:/ { print $4 }')
    [[ -n $rate ]] || { echo "openssl speed -evp $digest gave no rate" >&2; exit 1; }
    keep_best "$digest" "$rate"
  done
  while IFS=: read -r _ kind _ _ rate; do
    keep_best "tarvelix_$kind" "$rate"
  done < <("$speed" 256 "$block" "$seconds")
done

echo "openssl speed -evp, $block-byte blocks, best of $rounds rounds of $seconds s ($(openssl version | cut -d' ' -f1-2))"
printf '%-36s %10s %14s\n' digest "MB/s" "vs TARVELIX-256"
row() { # label key
  awk -v label="$1" -v rate="${best[$2]}" -v base="${best[TARVELIX-256]}" \
    'BEGIN { printf "%-36s %10.0f %14.2f\n", label, rate / 1e6, rate / base }'
}
row "TARVELIX-256 (provider)" TARVELIX-256
row "tarvelix_update (library, streaming)" tarvelix_update
row "tarvelix_hash per block (library)" tarvelix_hash
for digest in SHA256 SHA512 BLAKE2b512 SHA3-256; do
  row "$digest" "$digest"
done
awk -v p="${best[TARVELIX-256]}" -v u="${best[tarvelix_update]}" -v h="${best[tarvelix_hash]}" \
  'BEGIN { printf "provider / tarvelix_update: %.1f %%; provider / tarvelix_hash per block: %.1f %%\n",
    100 * p / u, 100 * p / h }'
