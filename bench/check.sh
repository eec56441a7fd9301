#!/usr/bin/env bash
# Times the check of a 16 MiB SMD image against two yardsticks on the same
# file: md5sum alone, and md5sum then sha1sum one after the other. Each
# round runs the check and md5sum, then the check and the pair, each time
# in turns that alternate which comes first, so a busy moment of the machine
# weighs on both sides alike; the figures are the medians over the rounds
# of the check's time divided by its yardstick's. The image stays in the
# page cache; standard output and standard error go to /dev/null, so the
# check draws no progress line. Needs bash, coreutils and the build:
#
#   cmake --build BUILD --target Zelmorf make_bench_image
#   bench/check.sh [BUILD] [ROUNDS]        (defaults: build, 101)
set -euo pipefail
source "$(dirname "$(realpath "$0")")/figures.sh"
export LC_ALL=C

build=${1:-build}
rounds=${2:-101}
zelmorf=$(realpath "$build/Zelmorf")
make_image=$(realpath "$build/bench/make_bench_image")
require_built "$zelmorf" "$make_image"
for program in md5sum sha1sum; do
  command -v "$program" >/dev/null || { echo "missing $program (coreutils)" >&2; exit 2; }
done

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

# Microseconds of md5sum and then sha1sum of the same file.
both_sums() {
  local start=$EPOCHREALTIME
  md5sum "$1" >/dev/null </dev/null
  sha1sum "$1" >/dev/null </dev/null
  local end=$EPOCHREALTIME
  echo $(( ${end/./} - ${start/./} ))
}

"$make_image" 16 image >/dev/null
image=image.smd
# Into the cache, and a check that the check runs at all.
"$zelmorf" --check "$image" >/dev/null
md5sum "$image" >/dev/null
sha1sum "$image" >/dev/null

to_md5="" to_both="" checks="" md5s="" boths=""
for (( round = 0; round < rounds; round++ )); do
  if (( round % 2 == 0 )); then
    check=$(time_run "$zelmorf" --check "$image"); md5=$(time_run md5sum "$image")
    check2=$(time_run "$zelmorf" --check "$image"); both=$(both_sums "$image")
  else
    md5=$(time_run md5sum "$image"); check=$(time_run "$zelmorf" --check "$image")
    both=$(both_sums "$image"); check2=$(time_run "$zelmorf" --check "$image")
  fi
  to_md5+="$(per_mille "$check" "$md5") "
  to_both+="$(per_mille "$check2" "$both") "
  checks+="$check $check2 " md5s+="$md5 " boths+="$both "
done

echo "The check of a 16 MiB SMD image, medians of $rounds rounds"
printf '%-26s %8s\n' "" "ms"
printf '%-26s %8s\n' "Zelmorf --check" "$(ratio "$(med "$checks")" 1000)"
printf '%-26s %8s\n' "md5sum" "$(ratio "$(med "$md5s")" 1000)"
printf '%-26s %8s\n' "md5sum, then sha1sum" "$(ratio "$(med "$boths")" 1000)"
echo
printf '%-26s %8s\n' "check / md5sum" "$(ratio "$(med "$to_md5")" 1000)"
printf '%-26s %8s\n' "check / md5sum + sha1sum" "$(ratio "$(med "$to_both")" 1000)"
