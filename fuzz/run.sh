#!/usr/bin/env bash
# Builds the fuzz targets (CMake preset "fuzz", clang with libFuzzer), replays
# their seeds and every saved finding, and then fuzzes each target for a
# bounded time. Fails on any finding; the input that shows it is kept in
# build-fuzz/findings/ and printed as hexadecimal text, ready to be saved in
# fuzz/regressions/<target>/ once the fault is fixed.
#
#   fuzz/run.sh [TARGET...]      TARGET: report, check, dat, zip, gzip, or a mode word in lower case (all when none)
#
# FUZZ_SECONDS (60) is the time each target runs, FUZZ_JOBS (2) how many run
# at once.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-2}
targets=("$@")

cmake --workflow --preset fuzz </dev/null

build=$PWD/build-fuzz
# Every target the build made: the report, the check, the DAT reader and one
# for each mode.
if [ ${#targets[@]} -eq 0 ]; then
  for program in "$build"/fuzz/fuzz_*; do
    name=${program##*/fuzz_}
    [ "$name" = make_seeds ] || targets+=("$name")
  done
fi
mkdir -p "$build/findings" "$build/logs"
# The runs' files go to a memory file system where there is one: each run
# writes and reads back a few files, which a disk makes ten times slower.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  scratch=$(mktemp -d /dev/shm/zelmorf-fuzz.XXXXXX)
else
  scratch=$(mktemp -d)
fi
trap 'rm -rf "$scratch"' EXIT

# One target: the corpus grows in build-fuzz/corpus/<target>, from the seeds.
fuzz_one() {
  local target=$1
  local corpus=$build/corpus/$target
  # The check's input holds up to three files: room for a 3 Mbit image with
  # a surplus among them.
  local longest=262144
  [ "$target" = check ] && longest=524288
  mkdir -p "$corpus" "$scratch/$target"
  TMPDIR=$scratch/$target "$build/fuzz/fuzz_$target" "$corpus" "$build/fuzz/seeds/$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$longest" \
    -artifact_prefix="$build/findings/$target-" -print_final_stats=1 \
    </dev/null >"$build/logs/$target.log" 2>&1
}

# Shows a finding as hexadecimal text, sixteen bytes a line.
show_hex() {
  od -An -v -tx1 "$1" | sed 's/^ //'
}

pids=()
names=()
failed=()
finish_one() {
  local pid=$1 target=$2
  if wait "$pid"; then
    echo "fuzz_$target: no finding ($(grep -Eo 'stat::number_of_executed_units: [0-9]+' \
      "$build/logs/$target.log" | grep -Eo '[0-9]+$' || echo '?') runs)"
  else
    failed+=("$target")
    echo "fuzz_$target: FINDING"
    tail -n 60 "$build/logs/$target.log"
    for finding in "$build/findings/$target-"*; do
      [ -f "$finding" ] || continue
      echo "--- $finding as hexadecimal text:"
      show_hex "$finding" | head -n 400
    done
  fi
}

rm -f "$build/findings/"*
for target in "${targets[@]}"; do
  [ -x "$build/fuzz/fuzz_$target" ] || { echo "no fuzz target $target" >&2; exit 2; }
  echo "fuzz_$target: fuzzing for ${seconds} s"
  fuzz_one "$target" &
  pids+=($!)
  names+=("$target")
  if [ ${#pids[@]} -ge "$jobs" ]; then
    finish_one "${pids[0]}" "${names[0]}"
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
while [ ${#pids[@]} -gt 0 ]; do
  finish_one "${pids[0]}" "${names[0]}"
  pids=("${pids[@]:1}")
  names=("${names[@]:1}")
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "Findings in: ${failed[*]} (inputs in $build/findings/)"
  exit 1
fi
echo "Every fuzz target ran without a finding."
