#!/usr/bin/env bash
# Checks the manual page against the program itself: it formats without a
# warning, its example report is the report the program prints for the demo
# image, its trimming dialogue and conversion screen are what the program
# shows, it names every mode that the syntax text lists, it shows an
# archive's entry as the check does, and its --to of archives and --zip
# are the program's.
#
#   test.sh MANUAL_PAGE ZELMORF MAKE_DEMO_IMAGE   exit status 0 passed, 1 failed, 77 skipped
set -uo pipefail
manual=$(realpath "$1")
zelmorf=$(realpath "$2")
make_demo_image=$(realpath "$3")
export LC_ALL=C.UTF-8
source "$(dirname "$(realpath "$0")")/../tests/support/tools.sh"
need_tool groff groff-base

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" || exit 1

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

warnings=$(groff -man -Tutf8 -ww -z "$manual" 2>&1)
[ -z "$warnings" ] || fail "groff warns: $warnings"

# The page as a reader sees it, each line without its indent; and all of it
# as one line, for phrases that a paragraph may break across lines.
page=$(groff -man -Tutf8 -P-cbou "$manual" 2>/dev/null | sed 's/^ *//')
flat=$(printf '%s' "$page" | tr '\n' ' ' | tr -s ' ')

# The screen for output: a backspace moves one column left, later text
# overwrites earlier text; trailing blanks go.
screen() {
    awk '{
        line = ""; column = 0
        for (i = 1; i <= length($0); i++) {
            c = substr($0, i, 1)
            if (c == "\b") { if (column > 0) column--; continue }
            while (length(line) < column) line = line " "
            line = substr(line, 1, column) c substr(line, column + 2)
            column++
        }
        sub(/ +$/, "", line)
        print line
    }'
}

contains_block() {
    local what=$1 block=$2
    [[ $page == *"$block"* ]] || fail "the page does not show $what as the program does:
$block"
}

"$make_demo_image" game.smd || exit 1
report=$(printf 'yes\n' | "$zelmorf" game.smd | screen)
contains_block "the report" "$(printf '%s\n' "$report" | sed -n '/^File Name/,/^Start (JMP)/p')"
contains_block "the trimming question" "$(printf '%s\n' "$report" |
    grep -A1 '^File Size and Actual Size differs by' | sed 's/ yes$//; s/ *$//')"
removing=$(printf '%s\n' "$report" | grep '^Removing ')
[[ -n $removing && $flat == *"$removing"* ]] || fail "the page does not quote '$removing'"

"$make_demo_image" game.smd || exit 1
conversion=$("$zelmorf" SB game.smd game.bin </dev/null | screen)
contains_block "the conversion" "$(printf '%s\n' "$conversion" | sed -n '/^SMD to BIN/,/^Current block/p')"

modes=$("$zelmorf" '?' | sed -n 's/^.*: \([A-Z][A-Z]\) - Convert \(.*\)$/\1 \2/p')
[ -n "$modes" ] || fail "the syntax text lists no modes"
while read -r mode what; do
    lower=$(printf '%s' "$mode" | tr 'A-Z' 'a-z')
    [[ $flat == *"$mode, $lower $what."* ]] || fail "the page does not name mode $mode ($what)"
done <<<"$modes"

for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS MODES "THE REPORT" TRIMMING "EXIT STATUS" EXAMPLES; do
    grep -qx "$section" <<<"$page" || fail "the page has no section $section"
done
for status in 0 1 "2 to 254" 255; do
    grep -Eq "^$status( |$)" <<<"$(sed -n '/^EXIT STATUS$/,/^EXAMPLES$/p' <<<"$page")" ||
        fail "the page does not explain exit status $status"
done

# The page's form of an archive's entry is the one the check's line shows,
# and the JSON keys it names for an entry are the ones the check writes.
need_tool gzip gzip
gzip -c game.smd >game.smd.gz || exit 1
entry=$("$zelmorf" --check game.smd.gz | head -n 1)
[[ $entry == *"  game.smd.gz//game.smd" ]] || fail "the check shows a gzipped image as '$entry'"
[[ $flat == *"archive//entry"* ]] || fail "the page does not show an entry as archive//entry"
json=$("$zelmorf" --check --json game.smd.gz)
for key in member packed_size; do
    [[ $json == *"\"$key\":"* ]] || fail "the check writes no $key"
    [[ $flat == *" $key "* ]] || fail "the page does not name $key"
done

# --to of an archive writes its entry out as the page says, and --zip, which
# the page and the short help name, puts the result into a ZIP below --into.
to=$("$zelmorf" --to bin --into fromgz game.smd.gz | grep -F "//")
[[ $to == "SB "*"game.smd.gz//game.smd -> fromgz/game.bin  converted" ]] || fail "--to of a gzipped image shows '$to'"
cmp -s fromgz/game.bin <("$zelmorf" --to bin --into loose game.smd >/dev/null && cat loose/game.bin) ||
    fail "--to of a gzipped image differs from the loose file's result"
"$zelmorf" --to bin --zip --into zipped game.smd >/dev/null && [ -s zipped/game.zip ] ||
    fail "--to --zip wrote no zipped/game.zip"
[[ $flat == *"--zip"* ]] || fail "the page does not name --zip"
"$zelmorf" --help | grep -q -- "--zip" || fail "the short help does not name --zip"

if [ "$failures" -gt 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "manual page: every check passed"
