#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The provider as users of the openssl command meet it: listed, the same digests as tarvelixsum
# at every length and size, a module that links nothing of OpenSSL and exports one name, and a
# configuration naming a module that is not there failing with OpenSSL's own messages.
#   openssl_test.sh OPENSSL MODULE TARVELIXSUM VERSION
set -uo pipefail
openssl=$1 module=$2 tarvelixsum=$3 version=$4
module_dir=$(dirname "$module")
failures=0
fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
with_tarvelix=(-provider-path "$module_dir" -provider tarvelix -provider default)

# Listed, each name from tarvelix.
listing=$("$openssl" list -digest-algorithms "${with_tarvelix[@]}" 2>&1) || fail "list: $listing"
for bits in 224 256 384 512; do
  grep -qx "  TARVELIX-$bits @ tarvelix" <<<"$listing" || fail "list lacks TARVELIX-$bits"
done
providers=$("$openssl" list -providers -verbose "${with_tarvelix[@]}" 2>&1)
for line in "version: $version" "status: active"; do
  grep -qF "$line" <<<"$providers" || fail "list -providers lacks \"$line\": $providers"
done

# Files around the block lengths (28 to 64 bytes) and larger than any buffer.
sizes=(0 1 27 28 29 31 32 33 47 48 49 55 56 63 64 65 127 128 1000 65536 1048583)
for size in "${sizes[@]}"; do
  head -c "$size" /dev/urandom >"$scratch/f$size"
done
for bits in 224 256 384 512; do
  for size in "${sizes[@]}"; do
    file=$scratch/f$size
    got=$("$openssl" dgst "${with_tarvelix[@]}" "-TARVELIX-$bits" "$file" 2>&1)
    want=$("$tarvelixsum" -l "$bits" --no-names "$file")
    [[ $got == "TARVELIX-$bits($file)= $want" ]] ||
      fail "dgst -TARVELIX-$bits of $size bytes: $got, tarvelixsum: $want"
  done
done
# Names in lower case, and standard input.
got=$(printf abc | "$openssl" dgst "${with_tarvelix[@]}" -tarvelix-256 -r)
[[ $got == "99c9b9744fc81c819b0a1813cd8940fed69db5b14cfa07f0ba591dfc3c02e872 *stdin" ]] ||
  fail "dgst -tarvelix-256 of abc on standard input: $got"

# Loadable by any process: no libcrypto, every symbol resolved, one name exported.
libraries=$(ldd "$module" 2>&1)
grep -q 'libcrypto\|libssl\|not found' <<<"$libraries" && fail "module links: $libraries"
exported=$(nm -D --defined-only "$module" | awk '{print $3}')
[[ $exported == OSSL_provider_init ]] || fail "module exports: $exported"

# A module that is missing or not a shared object: OpenSSL's messages and a plain failure
# status, never a signal, whether named by a configuration or on the command line.
printf 'not a shared object\n' >"$scratch/tarvelix.so"
for module_line in "/nonexistent/tarvelix.so" "$scratch/tarvelix.so"; do
  cat >"$scratch/broken.cnf" <<CONF
openssl_conf = openssl_init
[openssl_init]
providers = provider_sect
[provider_sect]
default = default_sect
tarvelix = tarvelix_sect
[default_sect]
activate = 1
[tarvelix_sect]
module = $module_line
activate = 1
CONF
  out=$(OPENSSL_CONF=$scratch/broken.cnf "$openssl" dgst -TARVELIX-256 "$scratch/f1" 2>&1)
  status=$?
  [[ $status == 1 && $out == *"Unknown option or message digest: TARVELIX-256"* ]] ||
    fail "configuration naming $module_line: status $status: $out"
  out=$(OPENSSL_CONF=$scratch/broken.cnf "$openssl" dgst -sha256 "$scratch/f1" 2>&1) ||
    fail "configuration naming $module_line: other digests fail too: $out"
done
out=$("$openssl" dgst -provider-path "$scratch" -provider tarvelix -TARVELIX-256 "$scratch/f1" 2>&1)
status=$?
[[ $status == 1 && $out == *"unable to load provider tarvelix"* &&
  $out == *"could not load the shared library"* ]] ||
  fail "-provider with a module that is not one: status $status: $out"

((failures == 0)) || { echo "$failures failure(s)"; exit 1; }
