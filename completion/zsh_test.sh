#!/usr/bin/env bash
# Checks the zsh completion as the bash completion's test does: what each
# word of a command line completes to in a folder of known files, that both
# names of the program have it, and what the shell inserts on Tab: "?"
# quoted, a file name with a blank escaped, the options in full.
#
# zsh completes only in its line editor, so all of it runs in a real
# terminal (tmux): a zsh without any start-up file, with compinit run over
# a folder holding only the completion under test. Two keys of its own
# drive it: Ctrl-O lists the choices for the line, and Ctrl-T writes the
# line as it stands, with the words offered since the last Ctrl-T, to the
# next numbered file. The test waits for that file, so it reads the shell's
# answer once the shell has given it.
#
#   zsh_test.sh COMPLETION_FILE        exit status 0 passed, 1 failed, 77 skipped
set -uo pipefail
completion=$(realpath "${1:?usage: zsh_test.sh COMPLETION_FILE}")
source "$(dirname "$(realpath "$0")")/../tests/support/tools.sh"
need_tool zsh zsh
need_tool tmux tmux
export LC_ALL=C

folder=$(mktemp -d)
work=$(mktemp -d)
socket="$work/tmux"  # the tmux server's socket, gone with the work folder
trap 'tmux -S "$socket" kill-server 2>/dev/null; rm -rf "$folder" "$work"' EXIT
mkdir "$work/functions"
cp "$completion" "$work/functions/_Zelmorf"
cd "$folder" || exit 1
touch sonic.smd "my game.bin" Ms.txt
mkdir sub sub/more
touch sub/games.dat sub/list.XML sub/notes.txt

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# Registered for both names: what compinit binds each name to.
registered=$(zsh -f -c 'fpath=("$1" $fpath); autoload -Uz compinit && compinit -u -D
                        print -r -- "$_comps[Zelmorf] $_comps[zelmorf]"' zsh "$work/functions" 2>&1)
[ "$registered" = "_Zelmorf _Zelmorf" ] || fail "registered as '$registered'"

# The shell's start-up file, its only one (zsh -d reads no file of the
# system's): every word handed to compadd is also kept in the file
# offered (those of a call that only asks, with -O, -A or -D, are not).
cat >"$work/.zshrc" <<'EOF'
fpath=("$work/functions" $fpath)
autoload -Uz compinit && compinit -u -D
compadd() {
    if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then
        builtin compadd "$@"
        return
    fi
    local -a offered
    builtin compadd -A offered "$@"
    (( $#offered )) && print -rl -- $offered >>"$work/offered"
    builtin compadd "$@"
}
integer answers=0
write-answer() {
    (( ++answers ))
    touch "$work/offered"
    mv "$work/offered" "$work/offered.$answers"
    print -r -- "$BUFFER" >"$work/line.$answers.part"
    mv "$work/line.$answers.part" "$work/line.$answers"
}
zle -N write-answer
bindkey '^T' write-answer
bindkey '^O' list-choices
PS1='$ '
# The line editor drops what was typed before it first starts; so the test
# types nothing until it has.
zle-line-init() { [[ -e $work/ready ]] || touch "$work/ready" }
zle -N zle-line-init
EOF

# Waits for file to appear; fails when the shell has ended instead.
wait_for() {
    while [ ! -e "$1" ]; do
        tmux -S "$socket" has-session -t zelmorf 2>/dev/null || {
            echo "FAILED: the shell has ended"
            exit 1
        }
        sleep 0.05
    done
}

# Types text into the line, then sends keys, then Ctrl-T, and waits for the
# answer that Ctrl-T writes; afterwards the line is emptied for the next.
asked=0
ask() {
    local text=$1
    shift
    asked=$((asked + 1))
    tmux -S "$socket" send-keys -t zelmorf -l "$text"
    tmux -S "$socket" send-keys -t zelmorf "$@" C-t C-u
    wait_for "$work/line.$asked"
}

tmux -S "$socket" -f /dev/null new-session -d -s zelmorf -x 100 -y 20 \
    "env -i PATH=/usr/bin:/bin TERM=xterm HOME=$work ZDOTDIR=$work LC_ALL=C work=$work zsh -d"
wait_for "$work/ready"

# The words the completion offers for the line typed (Ctrl-O lists them):
# in C order, each ended by "|", quoted as the shell would insert them.
expect() {
    local want=$1 typed=$2
    ask "$typed" C-o
    local got
    got=$(sort -u "$work/offered.$asked" | tr '\n' '|')
    [ "$got" = "$want" ] || fail "'$typed': offered '$got', expected '$want'"
}

files='Ms.txt|my\ game.bin|sonic.smd|sub|'

# What the first word completes to from a prefix, quoted as the shell
# inserts it: "?", the mode words as the completion lists them (the mode
# table's tests hold that list to the program's table) and the files, in C
# order, each ended by "|".
modes=$(sed -n 's/^ *local -a modes=(\(.*\))$/\1/p' "$completion")
[ -n "$modes" ] || fail "the completion lists no mode words"
first_words() {
    printf '%s\n' '\?' $modes Ms.txt 'my\ game.bin' sonic.smd sub |
        awk -v prefix="$1" 'index($0, prefix) == 1' | sort | tr '\n' '|'
}

expect "$(first_words "")" "Zelmorf "
expect "$(first_words M)" "Zelmorf M"
expect "$(first_words s)" "zelmorf s"
expect '\?|' "Zelmorf ?"
expect "sonic.smd|" "Zelmorf so"
expect "--check|--help|--to|--version|" "Zelmorf -"
expect "--version|" "zelmorf --v"
expect "$files" "Zelmorf MS "
expect 'my\ game.bin|' "Zelmorf bm my"
expect "$files" "Zelmorf SB sonic.smd "
expect "" "Zelmorf SB sonic.smd out.bin "
expect "" "Zelmorf sonic.smd "
expect "" "Zelmorf Ms "
expect "" "Zelmorf ? "
expect "" "Zelmorf --help "
expect "$files" "Zelmorf --check "
expect "--dat|--fixdat|--jobs|--json|--missing|" "Zelmorf --check -"
expect "games.dat|list.XML|more|" "Zelmorf --check --dat sub/"
expect "games.dat|list.XML|more|" "Zelmorf --to bin --dat sub/"
expect "games.dat|list.XML|more|notes.txt|" "Zelmorf --check --missing sub/"
expect "--json|" "Zelmorf --check --js"
expect "" "Zelmorf --check --jobs "
expect "" "Zelmorf --check -j "
expect "$files" "Zelmorf --check --jobs 4 "
expect "sonic.smd|" "Zelmorf --check --json so"
expect "bin|mgd2|smd|" "Zelmorf --to "
expect "smd|" "zelmorf --to s"
expect "$files" "Zelmorf --to bin "
expect "--dat|--force|--into|--jobs|--rename|--trim|--zip|" "Zelmorf --to bin --"
expect "" "Zelmorf --to bin --jobs "
expect "$files" "Zelmorf --to bin --jobs 4 "
expect "sub|" "Zelmorf --to smd --into "
expect "$files" "Zelmorf --to smd --into sub "

# Types a line and Tab, and checks the line the shell leaves; a "#" typed
# last shows whether a blank was inserted before it.
typed() {
    local want=$1 typed=$2
    ask "$typed" Tab "#"
    local got
    got=$(cat "$work/line.$asked")
    [ "$got" = "$want" ] || fail "typing '$typed' and Tab: the line reads '$got', expected '$want'"
}

typed 'Zelmorf \? #' "Zelmorf ?"
typed 'zelmorf MS my\ game.bin #' "zelmorf MS my"
typed 'Zelmorf sub/#' "Zelmorf su"
typed 'Zelmorf sb #' "Zelmorf sb"
typed 'Zelmorf --help #' "Zelmorf --h"
typed 'zelmorf --version #' "zelmorf --v"
typed 'Zelmorf --check #' "Zelmorf --ch"
typed 'Zelmorf --to mgd2 #' "Zelmorf --to mg"

if [ "$failures" -gt 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "zsh completion: every check passed"
