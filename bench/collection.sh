#!/usr/bin/env bash
# Times one run of `Zelmorf --to bin` over a folder of many SMD images
# against a shell loop that runs `Zelmorf SB` on each of them, on the same
# files in the page cache, in alternating rounds; prints the median ratio
# (the run over the loop: below 0.50 is at most half the time) and the most
# memory the run holds over 100 images and over all of them, which must be
# the same. Needs bash, coreutils and the build:
#
#   cmake --build BUILD --target Zelmorf make_bench_image peak_memory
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

declare -a ratios run_times loop_times
for ((round = 0; round < rounds; round++)); do
  run_time=$(time_run "$zelmorf" --to bin --into out roms)
  loop_time=$(time_run loop)
  run_times+=("$run_time")
  loop_times+=("$loop_time")
  ratios+=("$(( run_time * 1000 / loop_time ))")
done

run_median=$(printf '%s\n' "${run_times[@]}" | median)
loop_median=$(printf '%s\n' "${loop_times[@]}" | median)
ratio_median=$(printf '%s\n' "${ratios[@]}" | median)
printf '%d SMD images of 512 KiB to BIN, %d rounds\n' "$images" "$rounds"
printf '  --to bin      %8.1f ms\n' "$(( run_median / 100 ))e-1"
printf '  loop of SB    %8.1f ms\n' "$(( loop_median / 100 ))e-1"
printf '  ratio         %s (median of the rounds)\n' "$(ratio "$ratio_median" 1000)"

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
