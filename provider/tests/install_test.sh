#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# `cmake --install` into a scratch prefix puts the module in OpenSSL's modules directory under
# it, with the man page and a configuration that activates it from there, both naming the
# installed paths: also under prefixes holding what OpenSSL's configuration syntax treats
# specially ('#' starts a comment, '$' a variable, quotes escape). A backslash, which CMake
# cannot take in a path it writes to, is tried in an absolute module directory
# (TARVELIX_PROVIDER_DIR) on the configuration step alone. A prefix with a line break cannot be
# written in the configuration and is refused with the reason.
#   install_test.sh CMAKE BUILD_DIR OPENSSL MODULES_SUBDIR MODULE PROVIDER_SOURCE_DIR
set -uo pipefail
cmake=$1 build=$2 openssl=$3 modules=$4 module=$5 source=$6
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf abc >"$scratch/abc"
status=0

# Installs into PREFIX the whole tree, or (given an absolute module directory) the configuration
# alone, with a copy of the module there.
install_into() {
  if (($# == 1)); then
    "$cmake" --install "$build" --prefix "$1"
  else
    mkdir -p "$2" && cp "$module" "$2/" &&
      "$cmake" -DCMAKE_INSTALL_PREFIX="$1" -Dtarvelix_module_dir="$2" \
        -Dtarvelix_config_dir=share/tarvelix -Dtarvelix_config_in="$source/openssl-tarvelix.cnf.in" \
        -P "$source/install_config.cmake"
  fi
}

# The openssl commands of a man page's examples, as a reader copies them: roff's escapes undone,
# the prompt dropped, FILE the test's file.
page_commands() {
  sed -n '/^\.EX/,/^\.EE/p' "$1" | grep 'openssl ' |
    sed -e 's/\\-/-/g' -e 's/\\(dq/"/g' -e 's/\\e/\\/g' -e 's/^\$ //' -e "s|FILE|$scratch/abc|"
}

# Every openssl command the installed page shows works as shown, from any folder and with no
# OPENSSL_MODULES: abc's digest, or the digests listed.
check_page_commands() {
  local page=$1 command got
  while IFS= read -r command; do
    got=$(cd "$scratch" && env -u OPENSSL_MODULES -u OPENSSL_CONF OPENSSL_BIN="$openssl" \
      bash -c 'openssl() { "$OPENSSL_BIN" "$@"; }; '"$command" 2>&1)
    [[ $got == *99c9b9744fc81c819b0a1813cd8940fed69db5b14cfa07f0ba591dfc3c02e872* ||
      $got == *"TARVELIX-384 @ tarvelix"* ]] ||
      { echo "FAIL: $page: the command shown fails: $command"; echo "$got"; status=1; }
  done < <(page_commands "$page")
}

for name in prefix 'hash#1' 'a space' "\$HOME \${x} it's \"quoted\"" 'modules elsewhere'; do
  prefix=$scratch/$name
  where=()
  [[ $name == 'modules elsewhere' ]] && where=("$scratch/back\\slash #2")
  if ! install_into "$prefix" "${where[@]}" >"$scratch/log" 2>&1; then
    echo "FAIL: install into $prefix:"
    cat "$scratch/log"
    status=1
    continue
  fi
  if ((${#where[@]} == 0)); then
    for file in "$modules/tarvelix.so" share/tarvelix/openssl-tarvelix.cnf \
      share/man/man7/tarvelix-provider.7; do
      [[ -f $prefix/$file ]] || { echo "FAIL: $prefix: $file not installed"; status=1; }
    done
    check_page_commands "$prefix/share/man/man7/tarvelix-provider.7"
  fi
  # config_diagnostics makes a configuration that loads nothing an error, not a silent default.
  config=$prefix/share/tarvelix/openssl-tarvelix.cnf
  got=$( (echo config_diagnostics = 1; cat "$config") >"$scratch/strict.cnf" &&
    OPENSSL_CONF=$scratch/strict.cnf "$openssl" dgst -TARVELIX-256 -r "$scratch/abc" 2>&1)
  [[ $got == "99c9b9744fc81c819b0a1813cd8940fed69db5b14cfa07f0ba591dfc3c02e872 *$scratch/abc" ]] ||
    { echo "FAIL: $prefix: with the installed configuration: $got"; status=1; }
  got=$(OPENSSL_CONF=$config "$openssl" dgst -TARVELIX-256 -r "$scratch/abc" 2>&1)
  [[ $got == "99c9b9744fc81c819b0a1813cd8940fed69db5b14cfa07f0ba591dfc3c02e872 *$scratch/abc" ]] ||
    { echo "FAIL: $prefix: with the installed configuration as it is: $got"; status=1; }
done

# Found by name in the installed modules directory, as OpenSSL finds its own.
got=$(OPENSSL_MODULES=$scratch/prefix/$modules "$openssl" list -digest-algorithms \
  -provider tarvelix 2>&1)
[[ $got == *"TARVELIX-384 @ tarvelix"* ]] || { echo "FAIL: by OPENSSL_MODULES: $got"; status=1; }

prefix="$scratch/line
break"
if "$cmake" --install "$build" --prefix "$prefix" >"$scratch/log" 2>&1; then
  echo "FAIL: an install into a prefix with a line break succeeded"
  status=1
elif ! grep -q "Cannot write an OpenSSL configuration for a path holding a line break" \
  "$scratch/log"; then
  echo "FAIL: the refused install does not say why:"
  cat "$scratch/log"
  status=1
fi

# The man page names the module and the configuration where they were installed, as roff
# writes them (hyphens as \-), and lints as cleanly as its source.
prefix=$scratch/prefix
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
