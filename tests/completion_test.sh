#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion of tarvelixsum, tarvelix-kat and tarvelix-forge, sourced into plain bash
# (no bash-completion needed): a table of command lines and what completing their last word
# offers, then each program's long options against its own --help.
#   completion_test.sh SCRIPT TARVELIXSUM TARVELIX_KAT TARVELIX_FORGE [EMULATOR...]
set -u
script=$1
declare -A program=([tarvelixsum]=$2 [tarvelix-kat]=$3 [tarvelix-forge]=$4)
emulator=("${@:5}")
source "$script"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch abc.txt
mkdir abd
failures=0

# The sorted answers, one line, to completing the last of the words (COMP_WORDS as readline
# gives them: an "=" is a word of its own).
offered() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    local registered
    registered=$(complete -p "$1") || { echo "no completion for $1"; return; }
    registered=${registered#*-F }
    "${registered%% *}" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' '
}

# expect "ANSWERS" WORD...: completing the line WORD... offers exactly ANSWERS.
expect() {
    local want=$1 got
    shift
    got=$(offered "$@")
    if [[ $got != "$want" ]]; then
        printf 'FAIL: %s|: offered "%s", expected "%s"\n' "$*" "$got" "$want"
        failures=$((failures + 1))
    fi
}

expect '224 256 384 512'                 tarvelixsum -l ''
expect '384'                             tarvelixsum --length = 3
expect '--length=512'                    tarvelixsum --length=5
expect '--status --strict'               tarvelixsum --st
expect '--check'                         tarvelixsum --ch
expect 'abc.txt abd'                     tarvelixsum -c ab
expect ''                                tarvelixsum -j ''
expect 'check generate respond'          tarvelix-kat ''
expect 'generate'                        tarvelix-kat gen
expect '--help --version'                tarvelix-kat --
expect 'abd'                             tarvelix-kat generate -d ab
expect '--directory=abd'                 tarvelix-kat generate --directory=ab
expect '224 256'                         tarvelix-kat respond -l 2
expect '--directory --help --length'     tarvelix-kat generate --
expect ''                                tarvelix-kat generate ab
expect 'abc.txt abd'                     tarvelix-kat check ab
expect 'collide preimage second-preimage' tarvelix-forge ''
expect 'second-preimage'                 tarvelix-forge -l 512 s
expect '384'                             tarvelix-forge --length = 38
expect ''                                tarvelix-forge preimage ab
expect 'abc.txt abd'                     tarvelix-forge preimage 00 ab
expect 'abc.txt abd'                     tarvelix-forge second-preimage --like ab
expect '--like'                          tarvelix-forge second-preimage --li
expect ''                                tarvelix-forge collide --li
expect 'abc.txt abd'                     tarvelix-forge --threads 4 collide abc.txt ab

# Every long option that --help lists is offered, and no other.
for name in tarvelixsum tarvelix-kat tarvelix-forge; do
    listed=$("${emulator[@]}" "${program[$name]}" --help | grep -o -- '--[a-z][a-z-]*' | sort -u | paste -sd' ')
    if [[ $name == tarvelix-kat ]]; then
        got=$( (offered "$name" --; offered "$name" generate --; offered "$name" respond --) |
            tr ' ' '\n' | sort -u | paste -sd' ')
    else
        got=$(offered "$name" --)
    fi
    if [[ $got != "$listed" ]]; then
        printf 'FAIL: %s offers "%s", --help lists "%s"\n' "$name" "$got" "$listed"
        failures=$((failures + 1))
    fi
done

((failures == 0)) || exit 1
echo "completion: all cases pass"
