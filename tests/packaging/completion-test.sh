#!/usr/bin/env bash
# Drives the shell completions of tarnwick-split as a shell would: bash always; zsh and
# fish only check their syntax (and fish its answer) where those shells are installed.
# usage: completion-test.sh SOURCE_DIR
set -euo pipefail
completions=$(cd "$1" && pwd)/completions
fail() { echo "completion test: $*" >&2; exit 1; }

# Completes the words given (the last one being completed) and prints the candidates.
bash_complete() {
    bash --norc --noprofile -c '
        source "$1" || exit 1; shift
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
        _tarnwick_split
        printf "%s\n" "${COMPREPLY[@]}"' _ "$completions/tarnwick-split.bash" "$@"
}

bash_complete tarnwick-split >/dev/null || fail "the bash completion does not load"
[ "$(bash_complete tarnwick-split --bu)" = --buffer ] || fail "--bu does not complete to --buffer"
[ "$(bash_complete tarnwick-split --single)" = --single-file ] || fail "--single"
# bash hands over --summary=t as the words --summary, = and t.
[ "$(bash_complete tarnwick-split --summary = t | xargs)" = "text tsv" ] || fail "--summary=t"
[ "$(bash_complete tarnwick-split --line-end "" | xargs)" = "crlf lf" ] || fail "--line-end"
[ "$(bash_complete tarnwick-split --idn = "" | xargs)" = "unicode ace" ] || fail "--idn="
[ "$(bash_complete tarnwick-split --idn = a)" = ace ] || fail "--idn=a"
[ "$(bash_complete tarnwick-split --by s)" = site ] || fail "--by s"
[ "$(bash_complete tarnwick-split --dedupe = "" | xargs)" = "run folder" ] || fail "--dedupe="
[ "$(bash_complete tarnwick-split --dedupe = f)" = folder ] || fail "--dedupe=f"
[ "$(bash_complete tarnwick-split --dedupe-m)" = --dedupe-memory ] || fail "--dedupe-m"
[ -z "$(bash_complete tarnwick-split --dedupe-memory "")" ] || fail "--dedupe-memory offers something"
[ "$(bash_complete tarnwick-split --col)" = --column ] || fail "--col"
[ "$(bash_complete tarnwick-split --delimiter ";")" = ";" ] || fail "--delimiter ;"
[ -z "$(bash_complete tarnwick-split --column "")" ] || fail "--column offers something"
[ "$(bash_complete tarnwick-split --max)" = --max-records ] || fail "--max"
[ -z "$(bash_complete tarnwick-split --max-records "")" ] || fail "--max-records offers something"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/out-folder"
touch "$work/out-file.txt" "$work/list.txt"
# -o offers folders only; the list and item files are files.
[ "$(bash_complete tarnwick-split -o "$work/out")" = "$work/out-folder" ] || fail "-o offers more than folders"
[ "$(bash_complete tarnwick-split --exclude-file "$work/li")" = "$work/list.txt" ] || fail "--exclude-file"
[ "$(bash_complete tarnwick-split -q "$work/li")" = "$work/list.txt" ] || fail "LIST"
# An item is the user's own: nothing is offered.
[ -z "$(cd "$work" && bash_complete tarnwick-split -i "")" ] || fail "-i offers something"

if command -v zsh >/dev/null; then
    zsh -n "$completions/_tarnwick-split" || fail "zsh completion does not parse"
else
    echo "completion test: zsh not installed, its completion not checked"
fi
if command -v fish >/dev/null; then
    fish -n "$completions/tarnwick-split.fish" || fail "fish completion does not parse"
    got=$(fish --no-config -c "source '$completions/tarnwick-split.fish'; complete -C 'tarnwick-split --bu'" | cut -f1)
    [ "$got" = --buffer ] || fail "fish: --bu gives '$got'"
else
    echo "completion test: fish not installed, its completion not checked"
fi
echo "completion test: ok"
