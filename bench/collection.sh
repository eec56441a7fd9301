#!/usr/bin/env bash
# Times one run of `Zelmorf --to bin` over a folder of many SMD images
# against two yardsticks, on the same files in the page cache, in
# alternating rounds: a shell loop that runs `Zelmorf SB` on each of them,
# and `cp -r` of the folder followed by `sync -f`, as honest about the
# flush as the run, which flushes every result. Prints the median ratios
# (the run over the yardstick: below 0.50 is at most half the time); where
# the build has the tests' fault injector, also the run without its flushes
# (ZELMORF_FAULT_NO_SYNC, a setting of the injector only) against `cp -r`
# alone. Last, the most memory the run holds over 100 images and over all
# of them, which must be the same. Needs bash, coreutils and the build:
#
#   cmake --build BUILD --target Zelmorf make_bench_image peak_memory [zelmorf_fault_injector]
#   bench/collection.sh [BUILD] [ROUNDS] [IMAGES]   (defaults: build, 11, 1000)
set -euo pipefail
source "$(dirname "$(realpath "$0")")/figures.sh"
export LC_ALL=C

build=${1:-build}
rounds=${2:-11}
images=${3:-1000}
zelmorf=$(realpath "$build/Zelmorf")
make_image=$(realpath "$build/bench/make_bench_image")
peak_memory=$(realpath "$build/bench/peak_memory")
require_built "$zelmorf" "$make_image" "$peak_memory"
injector=$build/tests/faults/libzelmorf_fault_injector.so
[ -f "$injector" ] && injector=$(realpath "$injector") || injector=

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# One SMD image of 512 KiB (32 blocks and the header), copied images times.
"$make_image" 1 base
head -c 524288 base.bin >half.bin
"$zelmorf" BS half.bin half.smd >/dev/null </dev/null
mkdir roms few
for ((k = 0; k < images; k++)); do cp half.smd "roms/game$k.smd"; done
for ((k = 0; k < 100; k++)); do cp half.smd "few/game$k.smd"; done
cat roms/* >/dev/null

# Microseconds a command takes, its results' folder emptied first.
time_run() {
  rm -rf out && mkdir out
  local start=$EPOCHREALTIME
  "$@" >/dev/null </dev/null
  local end=$EPOCHREALTIME
  echo $(( ${end/./} - ${start/./} ))
}

loop() {
  for source in roms/*.smd; do
    name=${source##*/}
    "$zelmorf" SB "$source" "out/${name%.smd}.bin"
  done
}

copy_synced() { cp -r roms out/ && sync -f out; }
unflushed() { LD_PRELOAD=$injector ZELMORF_FAULT_NO_SYNC=1 "$zelmorf" "$@"; }

declare -a ratios copy_ratios loose_ratios run_times loop_times copy_times loose_times plain_times
for ((round = 0; round < rounds; round++)); do
  run_time=$(time_run "$zelmorf" --to bin --into out roms)
  loop_time=$(time_run loop)
  copy_time=$(time_run copy_synced)
  run_times+=("$run_time")
  loop_times+=("$loop_time")
  copy_times+=("$copy_time")
  ratios+=("$(( run_time * 1000 / loop_time ))")
  copy_ratios+=("$(( run_time * 1000 / copy_time ))")
  [ -n "$injector" ] || continue
  loose_time=$(time_run unflushed --to bin --into out roms)
  plain_time=$(time_run cp -r roms out/)
  loose_times+=("$loose_time")
  plain_times+=("$plain_time")
  loose_ratios+=("$(( loose_time * 1000 / plain_time ))")
done

ms() { printf '%8.1f ms' "$(( $(printf '%s\n' "$@" | median) / 100 ))e-1"; }
printf '%d SMD images of 512 KiB to BIN, %d rounds (ratios: medians of the rounds)\n' "$images" "$rounds"
printf '  --to bin               %s\n' "$(ms "${run_times[@]}")"
printf '  loop of SB             %s   ratio %s\n' "$(ms "${loop_times[@]}")" \
  "$(ratio "$(printf '%s\n' "${ratios[@]}" | median)" 1000)"
printf '  cp -r, sync -f         %s   ratio %s\n' "$(ms "${copy_times[@]}")" \
  "$(ratio "$(printf '%s\n' "${copy_ratios[@]}" | median)" 1000)"
if [ -n "$injector" ]; then
  printf '  --to bin, no flush     %s\n' "$(ms "${loose_times[@]}")"
  printf '  cp -r                  %s   ratio %s\n' "$(ms "${plain_times[@]}")" \
    "$(ratio "$(printf '%s\n' "${loose_ratios[@]}" | median)" 1000)"
fi

# The peak moves by a hundred KiB or so from run to run (where the loader
# puts things): the median of several runs of each.
peak_of() {
  local runs=() k
  for ((k = 0; k < 9; k++)); do
    rm -rf out && mkdir out
    runs+=("$("$peak_memory" "$zelmorf" --to bin --into out "$1" 2>&1 >/dev/null </dev/null)")
  done
  printf '%s\n' "${runs[@]}" | median
}
printf '  memory        %s KiB over 100 images, %s KiB over %d (medians of 9 runs)\n' \
  "$(peak_of few)" "$(peak_of roms)" "$images"
