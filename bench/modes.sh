#!/usr/bin/env bash
# Times every conversion of a 16 MiB image against cat copying the same
# file, and against dd moving it in reads and writes of 16 KiB, the program's
# own transfers, without rearranging a byte. Medians of several runs, taken
# in turns so that a busy moment of the machine weighs on all alike. Shows
# how the cost grows (the cost per MiB from 16 to 64 MiB over that from 4 to
# 16 MiB: 1.00 is linear; cat and dd show what the machine itself adds) and
# the most memory a 64 MiB conversion holds beside that of the syntax text
# alone. Needs bash, coreutils and the build:
#
#   cmake --build BUILD --target Zelmorf make_bench_image peak_memory
#   bench/modes.sh [BUILD] [RUNS]        (defaults: build, 11)
set -euo pipefail
export LC_ALL=C

build=${1:-build}
runs=${2:-11}
zelmorf=$(realpath "$build/Zelmorf")
make_image=$(realpath "$build/bench/make_bench_image")
peak_memory=$(realpath "$build/bench/peak_memory")
for program in "$zelmorf" "$make_image" "$peak_memory"; do
  [ -x "$program" ] || { echo "missing $program: build it first" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

modes=(MS SM SB BS BM MB)
declare -A source_of=([MS]=mgd [SM]=smd [SB]=smd [BS]=bin [BM]=bin [MB]=mgd)
declare -A dest_of=([MS]=smd [SM]=mgd [SB]=bin [BS]=smd [BM]=mgd [MB]=bin)

# Microseconds that one run of a command takes, writing the file made of
# the work folder afresh (removed first, so that no run empties an old one)
# and its standard output to out when it is given, else to nowhere.
time_run() {
  local made=$1 out=$2
  shift 2
  rm -f "./$made"
  local start=$EPOCHREALTIME
  if [ -n "$out" ]; then "$@" >"./$out" </dev/null; else "$@" >/dev/null </dev/null; fi
  local end=$EPOCHREALTIME
  echo $(( ${end/./} - ${start/./} ))
}

# The median of the numbers on standard input.
median() {
  local values
  mapfile -t values < <(sort -n)
  echo "${values[$(( ${#values[@]} / 2 ))]}"
}

# a / b with two decimals.
ratio() {
  local hundredths=$(( ($1 * 200 + $2) / ($2 * 2) ))
  printf '%d.%02d' $(( hundredths / 100 )) $(( hundredths % 100 ))
}

# One command by its name: cat, dd or a mode word, on the image of size MiB.
run_named() {
  local name=$1 size=$2
  local dest=out$size.${dest_of[$name]:-bin}
  case $name in
    cat) time_run "$dest" "$dest" cat "image$size.bin" ;;
    dd) time_run "$dest" "" dd if="image$size.bin" of="$dest" bs=16k status=none ;;
    *) time_run "$dest" "" "$zelmorf" "$name" "image$size.${source_of[$name]}" "$dest" ;;
  esac
}

names=(cat dd "${modes[@]}")
sizes=(4 16 64)
declare -A times
for size in "${sizes[@]}"; do
  "$make_image" "$size" "image$size"
  for name in "${names[@]}"; do run_named "$name" "$size" >/dev/null; done  # into the cache
  for (( round = 0; round < runs; round++ )); do
    for name in "${names[@]}"; do times[$name,$size]+="$(run_named "$name" "$size") "; done
  done
  [ "$size" = 64 ] || rm -f "./image$size".* "./out$size".*
done

declare -A medians
for key in "${!times[@]}"; do
  medians[$key]=$(printf '%s\n' ${times[$key]} | median)
done

echo "Conversions of a 16 MiB image, median of $runs runs"
printf '%-6s %8s %8s %8s %8s\n' "" "ms" "x cat" "x dd" "growth"
for name in "${names[@]}"; do
  t4=${medians[$name,4]} t16=${medians[$name,16]} t64=${medians[$name,64]}
  printf '%-6s %8s %8s %8s %8s\n' "$name" "$(ratio "$t16" 1000)" "$(ratio "$t16" "${medians[cat,16]}")" \
    "$(ratio "$t16" "${medians[dd,16]}")" "$(ratio $(( (t64 - t16) * 12 )) $(( (t16 - t4) * 48 )))"
done

echo
echo "Peak memory (resident KiB)"
syntax=$("$peak_memory" "$zelmorf" '?' 2>&1 >/dev/null </dev/null)
printf '%-16s %8s\n' "Zelmorf '?'" "$syntax"
for name in "${modes[@]}"; do
  kib=$("$peak_memory" "$zelmorf" "$name" "image64.${source_of[$name]}" "out64.${dest_of[$name]}" \
        2>&1 >/dev/null </dev/null)
  printf '%-16s %8s  x %s\n' "$name of 64 MiB" "$kib" "$(ratio "$kib" "$syntax")"
done
