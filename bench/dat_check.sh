#!/usr/bin/env bash
# Times `Zelmorf --check --dat` over a collection against `Zelmorf --check`
# without it, on the same files in the page cache, in rounds that alternate
# which comes first. The collection: IMAGES distinct 1 MiB games, a third
# each as BIN, SMD and MGD2, every tenth BIN with bytes past its last whole
# block; the DAT lists every image (its game image's size and sums, as the
# check gives them) and 2,000 games more, as the dump groups' DATs do. Prints
# the median of the rounds' ratios (the run with the DAT over the run
# without). Output goes to /dev/null, so no progress line is drawn. Needs
# bash, coreutils, sed and the build:
#
#   cmake --build BUILD --target Zelmorf make_bench_image
#   bench/dat_check.sh [BUILD] [ROUNDS] [IMAGES] [JOBS]   (defaults: build, 21, 300, 1)
set -euo pipefail
source "$(dirname "$(realpath "$0")")/figures.sh"
export LC_ALL=C

build=${1:-build}
rounds=${2:-21}
images=${3:-300}
jobs=${4:-1}
zelmorf=$(realpath "$build/Zelmorf")
make_image=$(realpath "$build/bench/make_bench_image")
require_built "$zelmorf" "$make_image"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Distinct games: the same 1 MiB game with one byte of its own each.
"$make_image" 1 base
mkdir roms
for ((k = 0; k < images; k++)); do
  cp base.bin game.bin
  printf "\\x$(printf %02x $((k % 256)))\\x$(printf %02x $((k / 256)))" |
    dd of=game.bin bs=1 seek=4096 conv=notrunc status=none
  case $((k % 3)) in
    0) if ((k % 10 == 0)); then head -c 1000 base.bin >>game.bin; fi
       mv game.bin "roms/game$k.bin" ;;
    1) "$zelmorf" BS game.bin "roms/game$k.smd" >/dev/null </dev/null ;;
    2) "$zelmorf" BM game.bin "roms/game$k.mgd" >/dev/null </dev/null ;;
  esac
done
rm -f game.bin

# The DAT: every image by the check's own figures, then 2,000 games more.
{
  printf '<?xml version="1.0"?>\n<datafile>\n\t<header>\n\t\t<name>Bench</name>\n\t</header>\n'
  "$zelmorf" --check --json --jobs "$jobs" roms |
    sed -n 's/.*"path":"roms\/\([^"]*\)".*"crc32":"\([0-9a-f]*\)","md5":"\([0-9a-f]*\)","sha1":"\([0-9a-f]*\)","game_size":\([0-9]*\).*/\t<game name="\1">\n\t\t<rom name="\1" size="\5" crc="\2" md5="\3" sha1="\4"\/>\n\t<\/game>/p'
  for ((g = 0; g < 2000; g++)); do
    printf '\t<game name="Other Game %04d (Europe)">\n\t\t<description>Other Game %04d (Europe)</description>\n' "$g" "$g"
    printf '\t\t<rom name="Other Game %04d (Europe).md" size="%d" crc="%08x" md5="%032x" sha1="%040x"/>\n\t</game>\n' \
      "$g" $((131072 << (g % 5))) "$g" "$g" "$g"
  done
  printf '</datafile>\n'
} >bench.dat
listed=$(grep -c '<game name="game' bench.dat)
[ "$listed" -eq "$images" ] || { echo "the DAT lists $listed images of $images" >&2; exit 2; }
# Every image must be named by the DAT: status 0.
"$zelmorf" --check --jobs "$jobs" --dat bench.dat roms >/dev/null </dev/null ||
  { echo "the check with the DAT did not name every image" >&2; exit 2; }

time_run() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>/dev/null </dev/null || true
  local end=$EPOCHREALTIME
  echo $(( ${end/./} - ${start/./} ))
}

ratios="" plain="" with=""
for (( round = 0; round < rounds; round++ )); do
  if (( round % 2 == 0 )); then
    a=$(time_run "$zelmorf" --check --jobs "$jobs" roms)
    b=$(time_run "$zelmorf" --check --jobs "$jobs" --dat bench.dat roms)
  else
    b=$(time_run "$zelmorf" --check --jobs "$jobs" --dat bench.dat roms)
    a=$(time_run "$zelmorf" --check --jobs "$jobs" roms)
  fi
  ratios+="$(per_mille "$b" "$a") " plain+="$a " with+="$b "
done

echo "--check over $images images of 1 MiB (BIN, SMD, MGD2), --jobs $jobs, medians of $rounds rounds"
printf '%-34s %8s\n' "" "ms"
printf '%-34s %8s\n' "Zelmorf --check" "$(ratio "$(med "$plain")" 1000)"
printf '%-34s %8s\n' "Zelmorf --check --dat (DAT of $((images + 2000)))" "$(ratio "$(med "$with")" 1000)"
echo
printf '%-34s %8s\n' "with the DAT / without" "$(ratio "$(med "$ratios")" 1000)"
