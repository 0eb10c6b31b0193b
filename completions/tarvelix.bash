# SPDX-License-Identifier: MIT
# Bash completion for tarvelixsum, tarvelix-kat and tarvelix-forge: their options, commands,
# digest lengths and file names. Installed once under each program's name, where
# bash-completion loads it when that program is first completed; `source` works as well. It
# uses plain bash only, so it needs nothing of bash-completion's own.

_tarvelix_lengths='224 256 384 512'

# Sets cur and prev to the word being completed and the one before it, with "--opt=value"
# taken as "--opt" then "value", whether or not readline split the word at "=" (when it did
# not, every answer must start with "--opt=", kept in prefix).
_tarvelix_words() {
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=
    prefix=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    if [[ $cur == '=' ]]; then
        cur=
    elif [[ $prev == '=' ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == --*=* ]]; then
        prev=${cur%%=*}
        prefix=$prev=
        cur=${cur#*=}
    fi
}

# Adds the words of the list that start with cur.
_tarvelix_offer() {
    local word
    for word in $1; do
        [[ $word == "$cur"* ]] && COMPREPLY+=("$prefix$word")
    done
}

# Adds the names of files (or, with -d, of directories) that start with cur.
_tarvelix_files() {
    local IFS=$'\n'
    COMPREPLY+=($(compgen "${1:--f}" -P "$prefix" -- "$cur"))
    compopt -o filenames 2>/dev/null
}

# Sets operands to the words before the current one that are neither options nor an option's
# value (the command of tarvelix-kat and tarvelix-forge first). The options that take a value
# are given in $1.
_tarvelix_operands() {
    local i word
    operands=()
    for ((i = 1; i < COMP_CWORD; ++i)); do
        word=${COMP_WORDS[i]}
        if [[ " $1 " == *" $word "* ]]; then
            ((++i))
            [[ ${COMP_WORDS[i]} == '=' ]] && ((++i))
        elif [[ $word != -* && $word != '=' ]]; then
            operands+=("$word")
        fi
    done
}

_tarvelixsum() {
    local cur prev prefix
    COMPREPLY=()
    _tarvelix_words
    case $prev in
        -l | --length) _tarvelix_offer "$_tarvelix_lengths"; return ;;
        -j | --jobs) return ;;
    esac
    if [[ $cur == -* ]]; then
        _tarvelix_offer '-b -c -j -l -t -w -z --binary --check --ignore-missing --jobs
            --length --no-names --progress --quiet --status --strict --tag --text --warn
            --zero --help --version'
        return
    fi
    _tarvelix_files
}

_tarvelix_kat() {
    local cur prev prefix command operands
    COMPREPLY=()
    _tarvelix_words
    _tarvelix_operands '-l --length -d --directory'
    command=${operands[0]-}
    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            _tarvelix_offer '--help --version'
        else
            _tarvelix_offer 'generate check respond'
        fi
        return
    fi
    case $prev in
        -l | --length) _tarvelix_offer "$_tarvelix_lengths"; return ;;
        -d | --directory) _tarvelix_files -d; return ;;
    esac
    if [[ $cur == -* ]]; then
        case $command in
            generate) _tarvelix_offer '-l -d --length --directory --help' ;;
            respond) _tarvelix_offer '-l --length --help' ;;
            *) _tarvelix_offer '--help' ;;
        esac
        return
    fi
    [[ $command != generate ]] && _tarvelix_files
}

_tarvelix_forge() {
    local cur prev prefix command operands
    COMPREPLY=()
    _tarvelix_words
    case $prev in
        -l | --length) _tarvelix_offer "$_tarvelix_lengths"; return ;;
        --threads) return ;;
        --like) _tarvelix_files; return ;;
    esac
    _tarvelix_operands '-l --length --like --threads'
    command=${operands[0]-}
    if [[ $cur == -* ]]; then
        _tarvelix_offer '-l -v --length --verbose --threads --help --version'
        [[ -z $command || $command == second-preimage ]] && _tarvelix_offer '--like'
        return
    fi
    if [[ -z $command ]]; then
        _tarvelix_offer 'preimage second-preimage collide'
        return
    fi
    # preimage's first operand is a digest, not a file.
    [[ $command == preimage && ${#operands[@]} == 1 ]] && return
    _tarvelix_files
}

complete -F _tarvelixsum tarvelixsum
complete -F _tarvelix_kat tarvelix-kat
complete -F _tarvelix_forge tarvelix-forge
