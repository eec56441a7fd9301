#!/bin/sh
# Writes the table of reasons for the transcripts under Wine: each line
# "REASON = N..." of the source table becomes one line "REASON = WORDS" for
# each error number N, with the words system_message.exe has for it.
# Usage: reasons.sh WINE SYSTEM_MESSAGE SOURCE RESULT
set -eu
wine=$1 messages=$2 source=$3 result=$4
: >"$result.new"
while IFS= read -r line; do
  case $line in '' | '#'*) continue ;; esac
  reason=${line% = *}
  for number in ${line##* = }; do
    words=$("$wine" "$messages" "$number" </dev/null | tr -d '\r')
    [ -n "$words" ] || { echo "no words for error $number" >&2; exit 1; }
    printf '%s = %s\n' "$reason" "$words" >>"$result.new"
  done
done <"$source"
mv "$result.new" "$result"
