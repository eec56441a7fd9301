#!/usr/bin/env bash
# Times the reading of a DAT of 100,000 roms (90,909 games of the published
# form, every tenth of two roms) by the DAT reader against xmllint --noout
# of the same file (Debian's libxml2-utils), which parses it and keeps
# nothing. Each round runs both, in turns that alternate which comes first,
# so a busy moment of the machine weighs on both sides alike; the figure is
# the median over the rounds of the reader's time divided by xmllint's. Then
# the most memory the reader holds for the DAT: its peak resident set less
# that of a run on an empty DAT, against the file's size. The DAT stays in
# the page cache. Needs bash, xmllint and the build:
#
#   cmake --build BUILD --target read_dat peak_memory
#   bench/dat.sh [BUILD] [ROUNDS]        (defaults: build, 51)
set -euo pipefail
source "$(dirname "$(realpath "$0")")/figures.sh"
export LC_ALL=C

build=${1:-build}
rounds=${2:-51}
read_dat=$(realpath "$build/bench/read_dat")
peak_memory=$(realpath "$build/bench/peak_memory")
require_built "$read_dat" "$peak_memory"
command -v xmllint >/dev/null || { echo "missing xmllint (libxml2-utils)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Microseconds that one run of a command takes, its output nowhere.
time_run() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>/dev/null </dev/null
  local end=$EPOCHREALTIME
  echo $(( ${end/./} - ${start/./} ))
}

"$read_dat" --make 90909 roms.dat
echo '<datafile/>' >empty.dat
# Into the cache, and a check that both read it at all.
[ "$("$read_dat" roms.dat)" = "90909 games, 100000 roms" ] || { echo "the DAT does not read" >&2; exit 1; }
xmllint --noout roms.dat

ratios="" reads="" lints=""
for (( round = 0; round < rounds; round++ )); do
  if (( round % 2 == 0 )); then
    reader=$(time_run "$read_dat" roms.dat); lint=$(time_run xmllint --noout roms.dat)
  else
    lint=$(time_run xmllint --noout roms.dat); reader=$(time_run "$read_dat" roms.dat)
  fi
  ratios+="$(per_mille "$reader" "$lint") "
  reads+="$reader " lints+="$lint "
done

size=$(stat -c %s roms.dat)
# Peak resident sets in KiB: the DAT's, and the program's own without one.
held=$("$peak_memory" "$read_dat" roms.dat 2>&1 >/dev/null)
bare=$("$peak_memory" "$read_dat" empty.dat 2>&1 >/dev/null)
lint_held=$("$peak_memory" xmllint --noout roms.dat 2>&1 >/dev/null)

echo "Reading a DAT of 100,000 roms ($(( size / 1024 )) KiB), medians of $rounds rounds"
printf '%-28s %8s\n' "" "ms"
printf '%-28s %8s\n' "the DAT reader" "$(ratio "$(med "$reads")" 1000)"
printf '%-28s %8s\n' "xmllint --noout" "$(ratio "$(med "$lints")" 1000)"
printf '%-28s %8s\n' "reader / xmllint" "$(ratio "$(med "$ratios")" 1000)"
echo
printf '%-28s %8s KiB\n' "most held, the reader" "$(( held - bare ))"
printf '%-28s %8s KiB\n' "most held, xmllint" "$lint_held"
printf '%-28s %8s\n' "reader's most held / file" "$(ratio $(( (held - bare) * 1024 )) "$size")"
