#!/usr/bin/env bash
# Checks the bash completion: what each word of a command line completes to
# in a folder of known files, that both names of the program have it, and,
# in a real terminal (tmux), what the shell inserts on Tab: "?" quoted, a
# file name with a blank escaped, the options in full.
#
#   test.sh COMPLETION_FILE        exit status 0 passed, 1 failed, 77 skipped
set -uo pipefail
completion=$(realpath "${1:?usage: test.sh COMPLETION_FILE}")
source "$(dirname "$(realpath "$0")")/../tests/support/tools.sh"
export LC_ALL=C

folder=$(mktemp -d)
# The tmux server's socket, in a folder of its own (the folder of files is
# what the completion lists), gone with it.
sockets=$(mktemp -d)
socket="$sockets/tmux"
trap 'tmux -S "$socket" kill-server 2>/dev/null; rm -rf "$folder" "$sockets"' EXIT
cd "$folder" || exit 1
touch sonic.smd "my game.bin" Ms.txt
mkdir sub sub/more
touch sub/games.dat sub/list.XML sub/notes.txt

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# The words the completion offers for the command line given, the last word
# being the one completed: in C order, each ended by "|".
offers() {
    bash --norc --noprofile -c '
        source "$0"
        COMP_WORDS=("$@")
        COMP_CWORD=$(( $# - 1 ))
        _zelmorf
        [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}"' "$completion" "$@" |
        sort | tr '\n' '|'
}

expect() {
    local want=$1
    shift
    local got
    got=$(offers "$@")
    [ "$got" = "$want" ] || fail "$(printf '%q ' "$@"): offered '$got', expected '$want'"
}

files="Ms.txt|my game.bin|sonic.smd|sub|"

# What the first word completes to from a prefix: "?", the mode words as the
# completion lists them (the mode table's tests hold that list to the
# program's table) and the files, in C order, each ended by "|".
modes=$(sed -n 's/^ *local modes="\(.*\)"$/\1/p' "$completion")
[ -n "$modes" ] || fail "the completion lists no mode words"
first_words() {
    printf '%s\n' '?' $modes Ms.txt "my game.bin" sonic.smd sub |
        awk -v prefix="$1" 'index($0, prefix) == 1' | sort | tr '\n' '|'
}

expect "$(first_words "")" Zelmorf ""
expect "$(first_words M)" Zelmorf M
expect "$(first_words s)" zelmorf s
expect "?|" Zelmorf "?"
expect "sonic.smd|" Zelmorf so
expect "$files" Zelmorf MS ""
expect "my game.bin|" Zelmorf bm my
expect "$files" Zelmorf SB sonic.smd ""
expect "" Zelmorf SB sonic.smd out.bin ""
expect "" Zelmorf sonic.smd ""
expect "" Zelmorf Ms ""
expect "" Zelmorf "?" ""
expect "--check|--help|--to|--version|" Zelmorf -
expect "--version|" zelmorf --v
expect "" Zelmorf --help ""
expect "$files" Zelmorf --check ""
expect "--dat|--fixdat|--jobs|--json|--missing|" Zelmorf --check -
expect "sub/games.dat|sub/list.XML|sub/more|" Zelmorf --check --dat sub/
expect "sub/games.dat|sub/list.XML|sub/more|" Zelmorf --to bin --dat sub/
expect "--rename|" Zelmorf --to smd --ren
expect "sub/games.dat|sub/list.XML|sub/more|sub/notes.txt|" Zelmorf --check --missing sub/
expect "--json|" Zelmorf --check --js
expect "" Zelmorf --check --jobs ""
expect "" Zelmorf --check -j ""
expect "$files" Zelmorf --check --jobs 4 ""
expect "sonic.smd|" Zelmorf --check --json so
expect "$files" Zelmorf --check sonic.smd ""
expect "bin|mgd2|smd|" Zelmorf --to ""
expect "smd|" zelmorf --to s
expect "$files" Zelmorf --to bin ""
expect "--dat|--force|--into|--jobs|--rename|--trim|--zip|" Zelmorf --to bin --
expect "--zip|" Zelmorf --to smd --z
expect "" Zelmorf --to bin --jobs ""
expect "$files" Zelmorf --to bin --jobs 4 ""
expect "sub|" Zelmorf --to smd --into ""
expect "$files" Zelmorf --to smd --into sub ""

for name in Zelmorf zelmorf; do
    registered=$(bash --norc --noprofile -c 'source "$0"; complete -p "$1"' "$completion" "$name" 2>&1)
    [ "$registered" = "complete -F _zelmorf $name" ] || fail "$name: registered as '$registered'"
done

# The terminal half needs tmux.
if ! command -v tmux >/dev/null && [ "$failures" -gt 0 ]; then
    echo "$failures failed"
    exit 1
fi
need_tool tmux tmux

# The screen's first line once it shows want, or what it shows after 5 s.
screen_shows() {
    local want=$1 line=""
    for _ in $(seq 50); do
        line=$(tmux -S "$socket" capture-pane -p -t zelmorf | head -n 1)
        [ "$line" = "$want" ] && break
        sleep 0.1
    done
    printf '%s' "$line"
}

# Types keys after a fresh prompt and checks the command line they leave;
# a "#" typed last shows whether a blank was inserted before it.
typed() {
    local want=$1
    shift
    tmux -S "$socket" send-keys -t zelmorf C-u "clear" Enter
    [ "$(screen_shows '$')" = '$' ] || fail "the terminal shows no prompt"
    tmux -S "$socket" send-keys -t zelmorf "$@" "#"
    local got
    got=$(screen_shows "\$ $want")
    [ "$got" = "\$ $want" ] || fail "typing $*: the line reads '$got', expected '\$ $want'"
}

tmux -S "$socket" -f /dev/null new-session -d -s zelmorf -x 100 -y 10 \
    "env -i PATH=/usr/bin:/bin TERM=xterm HOME=$folder HISTFILE= LC_ALL=C bash --norc --noprofile"
tmux -S "$socket" send-keys -t zelmorf "source $(printf '%q' "$completion"); PS1='$ '" Enter
typed 'Zelmorf \? #' "Zelmorf ?" Tab
typed 'zelmorf MS my\ game.bin #' "zelmorf MS my" Tab
typed 'Zelmorf sub/#' "Zelmorf su" Tab
typed 'Zelmorf sb #' "Zelmorf sb" Tab
typed 'Zelmorf --help #' "Zelmorf --h" Tab
typed 'Zelmorf --check #' "Zelmorf --ch" Tab
typed 'Zelmorf --to mgd2 #' "Zelmorf --to mg" Tab

if [ "$failures" -gt 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "completion: every check passed"
