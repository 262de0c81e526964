#!/usr/bin/env bash
# Asks the bash completion for tolvane what it offers at a few places of a
# command line, as bash would when Tab is pressed there.
#
#   completion_test.sh COMPLETION_FILE
set -uo pipefail

completion=${1:?usage: completion_test.sh COMPLETION_FILE}
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-completion-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
mkdir -p "$HOME" "$work/pictures/holiday" "$work/pictures/out"
touch "$work/pictures/beach.jpg"

# shellcheck source=/dev/null
source /usr/share/bash-completion/bash_completion || exit 1
# shellcheck source=/dev/null
source "$completion" || exit 1

failures=0
# expect "WANTED" WORD... : the words of the line, the last one being
# completed; WANTED is what is offered, sorted and joined by spaces.
expect() {
    local wanted=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _tolvane tolvane "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//')
    if [ "$got" != "$wanted" ]; then
        echo "FAIL: '${COMP_WORDS[*]}' offers '$got', not '$wanted'" >&2
        failures=$((failures + 1))
    fi
}

cd "$work/pictures" || exit 1
expect "bmp jpg png webp" tolvane --batch --width 5 --format ""
expect "png" tolvane --batch --format p
expect "auto pixels" tolvane --batch --width 5 --road ""
expect "--road" tolvane --batch --r
expect "holiday out" tolvane --batch --output ""
expect "--files-from --format" tolvane --batch --f
expect "--keep-tree" tolvane --batch --k
expect "--mkdir" tolvane --batch --width 5 --m
expect "--skip-existing" tolvane --batch --s
expect "--quality --quiet" tolvane --batch --qu
expect "--batch" tolvane --ba
expect "beach.jpg holiday out" tolvane --batch --width 5 ""
expect "" tolvane --batch --width ""
# After "--" a word that begins with "-" is a file's name, not an option.
touch ./-x.jpg
expect "-x.jpg" tolvane --batch --width 5 -- -

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "completion offers what it should"
