#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# `cmake --install` into a scratch prefix puts the module in OpenSSL's modules directory under
# it, with the man page and a configuration that activates it from there, both naming the
# installed paths.
#   install_test.sh CMAKE BUILD_DIR OPENSSL MODULES_SUBDIR
set -uo pipefail
cmake=$1 build=$2 openssl=$3 modules=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$scratch/log" 2>&1 || { cat "$scratch/log"; exit 1; }
status=0
for file in "$modules/tarvelix.so" share/tarvelix/openssl-tarvelix.cnf \
  share/man/man7/tarvelix-provider.7; do
  [[ -f $prefix/$file ]] || { echo "FAIL: $file not installed"; status=1; }
done
printf abc >"$scratch/abc"
got=$(OPENSSL_CONF=$prefix/share/tarvelix/openssl-tarvelix.cnf "$openssl" dgst -TARVELIX-256 -r \
  "$scratch/abc" 2>&1)
[[ $got == "99c9b9744fc81c819b0a1813cd8940fed69db5b14cfa07f0ba591dfc3c02e872 *$scratch/abc" ]] ||
  { echo "FAIL: with the installed configuration: $got"; status=1; }
# Found by name in the installed modules directory, as OpenSSL finds its own.
got=$(OPENSSL_MODULES=$prefix/$modules "$openssl" list -digest-algorithms -provider tarvelix 2>&1)
[[ $got == *"TARVELIX-384 @ tarvelix"* ]] || { echo "FAIL: by OPENSSL_MODULES: $got"; status=1; }
# The man page names the module and the configuration where they were installed, as roff
# writes them (hyphens as \-), and lints as cleanly as its source.
page=$prefix/share/man/man7/tarvelix-provider.7
for path in "$prefix/$modules/tarvelix.so" "$prefix/share/tarvelix/openssl-tarvelix.cnf"; do
  grep -qF -- "${path//-/\\-}" "$page" || { echo "FAIL: the man page does not name $path"; status=1; }
done
if grep -n '/usr/' "$page"; then
  echo "FAIL: the man page names /usr paths under another prefix"
  status=1
fi
# Without the sanitizer runtime that an asan build preloads for openssl: groff is not ours.
lint=$(env -u LD_PRELOAD groff -ww -z -man "$page" 2>&1) || status=1
[[ -z $lint ]] || { echo "FAIL: groff on the installed man page: $lint"; status=1; }
exit $status
