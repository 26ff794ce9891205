#!/usr/bin/env bash
# qrvtool's bash completion, as bash-completion runs it: the file is sourced after
# bash-completion, `complete -p` shows it bound to qrvtool, and each case types a command line
# (the cursor at its end) and compares the candidates the function gives with those expected.
#
#   bash tests/completion_test.sh COMPLETION_FILE QRVTOOL
set -uo pipefail
completion=$1
qrvtool=$2
source /usr/share/bash-completion/bash_completion || exit 1
source "$completion" || exit 1
PATH="$(cd "$(dirname "$qrvtool")" && pwd):$PATH"
failed=0

binding=$(complete -p qrvtool) || { echo "FAILED: no completion for qrvtool"; exit 1; }
[[ $binding == *"-F _qrvtool"* ]] || { echo "FAILED: qrvtool completes with: $binding"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir frames wdir
touch walk.qrv WALK2.QRV walk_0000.png walk.pcx walk.json walk.gpl wnotes.txt frames/a.png

# candidates LINE: the sorted candidates for LINE, one a line.
candidates() {
    local line=$1
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _qrvtool qrvtool "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort
}

# expect LINE WORD...: the candidates are exactly these words.
expect() {
    local line=$1
    shift
    local got want
    got=$(candidates "$line")
    want=$(printf '%s\n' "$@" | sort)
    if [[ $got == "$want" ]]; then
        echo "ok:     '$line'"
    else
        echo "FAILED: '$line'"
        echo "    expected: $(tr '\n' ' ' <<<"$want")"
        echo "    got:      $(tr '\n' ' ' <<<"$got")"
        failed=$((failed + 1))
    fi
}

# includes LINE WORD...: these words are among the candidates.
includes() {
    local line=$1 word got
    shift
    got=$(candidates "$line")
    for word in "$@"; do
        if ! grep -qxF -- "$word" <<<"$got"; then
            echo "FAILED: '$line' does not offer $word (offers: $(tr '\n' ' ' <<<"$got"))"
            failed=$((failed + 1))
            return
        fi
    done
    echo "ok:     '$line'"
}

expect "qrvtool " diff export help info pack
expect "qrvtool e" export
expect "qrvtool help " diff export info pack
expect "qrvtool --v" --version
expect "qrvtool export walk.qrv --f" --format --frames --fps
includes "qrvtool export --" --output --format --prefix --speed --opaque --max-width --jobs --help
includes "qrvtool pack --" --output --origin --anchor --palette --dither --in-order
expect "qrvtool info --" --help --json --text
expect "qrvtool diff --" --help --json
expect "qrvtool export walk.qrv --format " gif pcx png sheet webp
expect "qrvtool export walk.qrv --format=w" webp
expect "qrvtool pack a.png --anchor " bottom-centre centre top-left
expect "qrvtool export walk.qrv --speed " 1 2 3 4 5 6 7 8
expect "qrvtool export walk.qrv --prefix " # a name of one's own: nothing to offer
# File names: sprite files (either case) and folders for info, diff and export, the kinds pack reads,
# a folder for export's output, any file for pack's output.
expect "qrvtool info " WALK2.QRV frames wdir walk.qrv
expect "qrvtool diff walk.qrv " WALK2.QRV frames wdir walk.qrv
expect "qrvtool export w" walk.qrv wdir
expect "qrvtool export --opaque w" walk.qrv wdir
expect "qrvtool export walk.qrv -o " frames wdir
expect "qrvtool export walk.qrv --output w" wdir
expect "qrvtool pack w" walk.json walk.pcx walk.qrv walk_0000.png wdir
expect "qrvtool pack frames/" frames/a.png
expect "qrvtool pack walk.pcx --palette w" walk.gpl walk.pcx walk.qrv walk_0000.png wdir
includes "qrvtool pack walk.pcx -o w" wnotes.txt walk.qrv

echo "completion: $failed failed"
[ "$failed" -eq 0 ]
