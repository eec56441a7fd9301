#!/usr/bin/env bash
# Times every conversion against two yardsticks on the same files, each
# flushed to the disk as a conversion flushes its result: `cat SRC >DST;
# sync DST`, where cat copies inside the kernel, and a plain copy in reads
# and writes of 1 MiB (bench/copy) followed by the same sync. Each round
# runs, for every mode, cat, the mode and the copy one right after the
# other, so a busy moment of the machine weighs on all three alike; each
# mode's figure is the median over the rounds of its time divided by that
# of its neighbours. Where the build has the tests' fault injector, each
# round also times the mode without its flushes (ZELMORF_FAULT_NO_SYNC, a
# setting of the injector only; the program has no such option) against
# cat without the sync. Sources of 16 and 64 MiB in the page cache;
# "growth" is the median 64 MiB time over the 16 MiB one (4.00 is linear).
# Last, the most memory a 64 MiB conversion holds beside that of the syntax
# text alone. Needs bash, coreutils and the build:
#
#   cmake --build BUILD --target Zelmorf make_bench_image peak_memory copy [zelmorf_fault_injector]
#   bench/modes.sh [BUILD] [ROUNDS]        (defaults: build, 31)
set -euo pipefail
source "$(dirname "$(realpath "$0")")/figures.sh"
export LC_ALL=C

build=${1:-build}
rounds=${2:-31}
zelmorf=$(realpath "$build/Zelmorf")
make_image=$(realpath "$build/bench/make_bench_image")
peak_memory=$(realpath "$build/bench/peak_memory")
copy=$(realpath "$build/bench/copy")
require_built "$zelmorf" "$make_image" "$peak_memory" "$copy"
injector=$build/tests/faults/libzelmorf_fault_injector.so
[ -f "$injector" ] && injector=$(realpath "$injector") || injector=

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The modes as the syntax text lists them, with the files each reads and
# writes: make_bench_image writes image.mgd, image.smd and image.bin.
extension() {
  case $1 in MGD2) echo mgd ;; SMD) echo smd ;; BIN) echo bin ;; esac
}
modes=()
declare -A source_of dest_of
while read -r word from to; do
  modes+=("$word")
  source_of[$word]=$(extension "$from")
  dest_of[$word]=$(extension "$to")
done < <("$zelmorf" '?' </dev/null | sed -n 's/^.*: \([A-Z0-9]*\) - Convert \([A-Z0-9]*\) to \([A-Z0-9]*\)$/\1 \2 \3/p')
[ ${#modes[@]} -gt 0 ] || { echo "the syntax text lists no modes" >&2; exit 2; }

# Microseconds that one run of a command takes, its destination removed
# first (so no run empties an old one), its standard output in out when
# given, else nowhere.
time_run() {
  local made=$1 out=$2
  shift 2
  rm -f "./$made"
  local start=$EPOCHREALTIME
  if [ -n "$out" ]; then "$@" >"./$out" </dev/null; else "$@" >/dev/null </dev/null; fi
  local end=$EPOCHREALTIME
  echo $(( ${end/./} - ${start/./} ))
}

# The yardsticks, flushed; the program without its flushes.
cat_synced() { cat "$1" >"$2" && sync "$2"; }
copy_synced() { "$copy" "$1" "$2" && sync "$2"; }
unflushed() { LD_PRELOAD=$injector ZELMORF_FAULT_NO_SYNC=1 "$zelmorf" "$@"; }

declare -A to_cat to_copy times loose_to_cat loose_times
for size in 16 64; do
  "$make_image" "$size" "image$size"
  for name in "${modes[@]}"; do
    source=image$size.${source_of[$name]} dest=out$size.${dest_of[$name]}
    time_run "$dest" "" "$zelmorf" "$name" "$source" "$dest" >/dev/null  # into the cache
    for (( round = 0; round < rounds; round++ )); do
      cat_time=$(time_run "$dest" "" cat_synced "$source" "$dest")
      mode_time=$(time_run "$dest" "" "$zelmorf" "$name" "$source" "$dest")
      copy_time=$(time_run "$dest" "" copy_synced "$source" "$dest")
      to_cat[$name,$size]+="$(per_mille "$mode_time" "$cat_time") "
      to_copy[$name,$size]+="$(per_mille "$mode_time" "$copy_time") "
      times[$name,$size]+="$mode_time "
      [ -n "$injector" ] || continue
      loose_cat=$(time_run "$dest" "$dest" cat "$source")
      loose_time=$(time_run "$dest" "" unflushed "$name" "$source" "$dest")
      loose_to_cat[$name,$size]+="$(per_mille "$loose_time" "$loose_cat") "
      loose_times[$name,$size]+="$loose_time "
    done
  done
  [ "$size" = 64 ] || rm -f "./image$size".* "./out$size".*
done

echo "Conversions of a 16 MiB image, medians of $rounds rounds; flushed against flushed"
printf '%-6s %8s %8s %8s %8s' "" "ms" "x cat" "x copy" "growth"
[ -z "$injector" ] || printf '   %-18s' "no flush: ms, x cat"
echo
for name in "${modes[@]}"; do
  t16=$(med "${times[$name,16]}") t64=$(med "${times[$name,64]}")
  printf '%-6s %8s %8s %8s %8s' "$name" "$(ratio "$t16" 1000)" \
    "$(ratio "$(med "${to_cat[$name,16]}")" 1000)" "$(ratio "$(med "${to_copy[$name,16]}")" 1000)" \
    "$(ratio "$t64" "$t16")"
  [ -z "$injector" ] || printf '   %8s %8s' "$(ratio "$(med "${loose_times[$name,16]}")" 1000)" \
    "$(ratio "$(med "${loose_to_cat[$name,16]}")" 1000)"
  echo
done

echo
echo "Peak memory (resident KiB)"
syntax=$("$peak_memory" "$zelmorf" '?' 2>&1 >/dev/null </dev/null)
printf '%-16s %8s\n' "Zelmorf '?'" "$syntax"
for name in "${modes[@]}"; do
  kib=$("$peak_memory" "$zelmorf" "$name" "image64.${source_of[$name]}" "out64.${dest_of[$name]}" \
        2>&1 >/dev/null </dev/null)
  printf '%-16s %8s  +%s\n' "$name of 64 MiB" "$kib" "$(( kib - syntax ))"
done
