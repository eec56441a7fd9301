#!/usr/bin/env bash
# Times the two collection forms with several jobs against what a user
# types instead, on the same files in the page cache, in alternating
# rounds (each round runs every command, in an order that turns round
# from one round to the next, so a busy moment weighs on all alike), and
# prints the medians of the rounds' ratios:
#
#   --check --json over IMAGES images of 512 KiB in the three layouts, with
#   one job for each processor, against `ls | xargs -P N -n K md5sum` (N
#   the processors, K so that every process gets files) and against one
#   `md5sum` over all of them;
#   --to bin --into DIR over IMAGES SMD images of 512 KiB, with one job and
#   with one for each processor, against `cp -r` of the folder then
#   `sync -f`, which flushes as the run flushes its results.
#
# The count of jobs is given (--jobs) rather than left to the default, which
# is one on a disk the system calls rotational. Last, the most memory each
# form holds over 100 and over 10,000 images (one block each, names of one
# file), which must be the same. Needs bash, coreutils and the build:
#
#   cmake --build BUILD --target Zelmorf make_bench_image peak_memory
#   bench/jobs.sh [BUILD] [ROUNDS] [IMAGES]   (defaults: build, 11, 1000)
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
jobs=$(nproc)
per=$(( (images + jobs - 1) / jobs ))

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# One image of 512 KiB in each layout; the collections copy them.
"$make_image" 1 base >/dev/null
head -c 524288 base.bin >half.bin
"$zelmorf" BS half.bin half.smd >/dev/null </dev/null
"$zelmorf" BM half.bin half.mgd >/dev/null </dev/null
mkdir mixed smd
for ((k = 0; k < images; k++)); do
  case $((k % 3)) in
    0) cp half.bin "mixed/game$k.bin" ;;
    1) cp half.smd "mixed/game$k.smd" ;;
    2) cp half.mgd "mixed/game$k.mgd" ;;
  esac
  cp half.smd "smd/game$k.smd"
done
cat mixed/* smd/* >/dev/null

# Microseconds a command takes, the results' folder emptied first.
time_run() {
  rm -rf out && mkdir out
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>/dev/null </dev/null
  local end=$EPOCHREALTIME
  echo $(( ${end/./} - ${start/./} ))
}

check_jobs() { "$zelmorf" --check --json --jobs "$jobs" mixed; }
xargs_md5() { (cd mixed && ls | xargs -P "$jobs" -n "$per" md5sum); }
one_md5() { (cd mixed && md5sum -- *); }
to_one() { "$zelmorf" --to bin --jobs 1 --into out smd; }
to_jobs() { "$zelmorf" --to bin --jobs "$jobs" --into out smd; }
copy_synced() { cp -r smd out/ && sync -f out; }

names=(check_jobs xargs_md5 one_md5 to_one to_jobs copy_synced)
declare -A times
declare -a to_xargs to_md5 one_to_copy jobs_to_copy
for ((round = 0; round < rounds; round++)); do
  order=("${names[@]}")
  if ((round % 2 == 1)); then order=(copy_synced to_jobs to_one one_md5 xargs_md5 check_jobs); fi
  declare -A now=()
  for name in "${order[@]}"; do
    now[$name]=$(time_run "$name")
    times[$name]+="${now[$name]} "
  done
  to_xargs+=("$(per_mille "${now[check_jobs]}" "${now[xargs_md5]}")")
  to_md5+=("$(per_mille "${now[check_jobs]}" "${now[one_md5]}")")
  one_to_copy+=("$(per_mille "${now[to_one]}" "${now[copy_synced]}")")
  jobs_to_copy+=("$(per_mille "${now[to_jobs]}" "${now[copy_synced]}")")
done

ms() { printf '%8.1f ms' "$(( $(med "${times[$1]}") / 100 ))e-1"; }
rat() { ratio "$(printf '%s\n' "$@" | median)" 1000; }
printf '%d images of 512 KiB, %d processors, %d rounds (ratios: medians of the rounds)\n' "$images" "$jobs" "$rounds"
printf '  --check --json, %2d jobs     %s\n' "$jobs" "$(ms check_jobs)"
printf '  xargs -P %2d -n %4d md5sum  %s   check / it %s\n' "$jobs" "$per" "$(ms xargs_md5)" "$(rat "${to_xargs[@]}")"
printf '  md5sum                     %s   check / it %s\n' "$(ms one_md5)" "$(rat "${to_md5[@]}")"
printf '  --to bin, 1 job            %s   / cp -r, sync -f %s\n' "$(ms to_one)" "$(rat "${one_to_copy[@]}")"
printf '  --to bin, %2d jobs          %s   / cp -r, sync -f %s\n' "$jobs" "$(ms to_jobs)" "$(rat "${jobs_to_copy[@]}")"
printf '  cp -r, sync -f             %s\n' "$(ms copy_synced)"

# The most memory over few and over many images: names of one file of one
# block, so the many fit anywhere. Medians of three runs.
"$make_image" 1 block >/dev/null
head -c 16384 block.bin >one.bin
"$zelmorf" BS one.bin one.smd >/dev/null </dev/null
mkdir few many
for ((k = 0; k < 100; k++)); do ln one.smd "few/game$k.smd"; done
for ((k = 0; k < 10000; k++)); do ln one.smd "many/game$k.smd"; done
peak_of() {
  local runs=() k
  for ((k = 0; k < 3; k++)); do
    rm -rf out && mkdir out
    runs+=("$("$peak_memory" "$zelmorf" "$@" 2>&1 >/dev/null </dev/null | tail -n 1)")
  done
  printf '%s\n' "${runs[@]}" | median
}
printf '  memory, --to bin, %2d jobs   %s KiB over 100 images, %s KiB over 10,000\n' "$jobs" \
  "$(peak_of --to bin --jobs "$jobs" --into out few)" "$(peak_of --to bin --jobs "$jobs" --into out many)"
printf '  memory, --check, %2d jobs    %s KiB over 100 images, %s KiB over 10,000\n' "$jobs" \
  "$(peak_of --check --json --jobs "$jobs" few)" "$(peak_of --check --json --jobs "$jobs" many)"
