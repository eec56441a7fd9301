#!/usr/bin/env bash
# Times --check over a folder of 1,000 ZIP archives, each of one 512 KiB
# image (deflated), against unzip -p of every archive into /dev/null: with
# one job against one unzip after another, and with N jobs against
# xargs -P N running the same unzip -p commands. The rounds alternate which
# side comes first, so a busy moment of the machine weighs on both alike;
# the figures are the medians over the rounds of the check's time divided
# by its yardstick's. The archives stay in the page cache; the check's
# output goes to /dev/null, so it draws no progress line. Needs bash,
# coreutils, findutils, unzip, python3 (to make the archives) and the build:
#
#   cmake --build BUILD --target Zelmorf make_bench_image
#   bench/archives.sh [BUILD] [ROUNDS] [JOBS]   (defaults: build, 11, nproc)
set -euo pipefail
source "$(dirname "$(realpath "$0")")/figures.sh"
export LC_ALL=C

build=${1:-build}
rounds=${2:-11}
jobs=${3:-$(nproc)}
zelmorf=$(realpath "$build/Zelmorf")
make_image=$(realpath "$build/bench/make_bench_image")
require_built "$zelmorf" "$make_image"
for program in unzip xargs python3; do
  command -v "$program" >/dev/null || { echo "missing $program" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# 1,000 archives of one 512 KiB (4 Mbit) SMD image each, its bytes a little
# different in each so that no two deflate alike.
"$make_image" 1 base >/dev/null
head -c 524288 base.bin >half.bin
"$zelmorf" BS half.bin image.smd >/dev/null </dev/null
mkdir zips
python3 - image.smd zips <<'PY'
import sys, zipfile
image = bytearray(open(sys.argv[1], "rb").read())
for n in range(1000):
    image[0x4000 + n % 0x4000] ^= 0x55
    with zipfile.ZipFile(f"{sys.argv[2]}/game{n:04}.zip", "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr(f"game{n:04}.smd", bytes(image))
PY

# Microseconds that one run of a command takes, its output nowhere.
time_run() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>/dev/null </dev/null
  local end=$EPOCHREALTIME
  echo $(( ${end/./} - ${start/./} ))
}

unzip_each() { for archive in zips/*.zip; do unzip -p "$archive"; done; }
unzip_side_by_side() { printf '%s\n' zips/*.zip | xargs -P "$jobs" -n 1 unzip -p; }

# --to: each archive's image into a file of a folder that is made afresh
# (outside the time), the files on the disk before the run ends: the
# conversions flush each result, unzip writes them and sync -f flushes
# the file system once.
to_bin() { rm -rf out; local start=$EPOCHREALTIME; "$zelmorf" --to bin --jobs "$1" --into out zips >/dev/null 2>&1
           local end=$EPOCHREALTIME; echo $(( ${end/./} - ${start/./} )); }
unzip_into() { rm -rf out; mkdir out; local start=$EPOCHREALTIME
               if (( $1 == 1 )); then for archive in zips/*.zip; do unzip -q -o -d out "$archive"; done
               else printf '%s\n' zips/*.zip | xargs -P "$1" -n 1 unzip -q -o -d out; fi
               sync -f out; local end=$EPOCHREALTIME; echo $(( ${end/./} - ${start/./} )); }

# Into the cache, and a check that every archive is read as an image.
"$zelmorf" --check --jobs 1 zips | tail -1 | grep -q "^1000 images: 1000 recognised" ||
  { echo "the check does not read the archives" >&2; exit 2; }
unzip_each >/dev/null

to_one="" to_many="" ones="" unzips="" manys="" xargses=""
conv_one="" conv_many="" converts="" extracts="" converts_many="" extracts_many=""
for (( round = 0; round < rounds; round++ )); do
  if (( round % 2 == 0 )); then
    one=$(time_run "$zelmorf" --check --jobs 1 zips); each=$(time_run unzip_each)
    many=$(time_run "$zelmorf" --check --jobs "$jobs" zips); side=$(time_run unzip_side_by_side)
  else
    each=$(time_run unzip_each); one=$(time_run "$zelmorf" --check --jobs 1 zips)
    side=$(time_run unzip_side_by_side); many=$(time_run "$zelmorf" --check --jobs "$jobs" zips)
  fi
  to_one+="$(per_mille "$one" "$each") " to_many+="$(per_mille "$many" "$side") "
  ones+="$one " unzips+="$each " manys+="$many " xargses+="$side "
  if (( round % 2 == 0 )); then
    convert=$(to_bin 1); extract=$(unzip_into 1); convert_many=$(to_bin "$jobs"); extract_many=$(unzip_into "$jobs")
  else
    extract=$(unzip_into 1); convert=$(to_bin 1); extract_many=$(unzip_into "$jobs"); convert_many=$(to_bin "$jobs")
  fi
  conv_one+="$(per_mille "$convert" "$extract") " conv_many+="$(per_mille "$convert_many" "$extract_many") "
  converts+="$convert " extracts+="$extract " converts_many+="$convert_many " extracts_many+="$extract_many "
done

echo "The check of 1,000 ZIPs of one 512 KiB image, medians of $rounds rounds"
printf '%-36s %10s\n' "" "ms"
printf '%-36s %10s\n' "Zelmorf --check, 1 job" "$(ratio "$(med "$ones")" 1000)"
printf '%-36s %10s\n' "unzip -p of each" "$(ratio "$(med "$unzips")" 1000)"
printf '%-36s %10s\n' "Zelmorf --check, $jobs jobs" "$(ratio "$(med "$manys")" 1000)"
printf '%-36s %10s\n' "xargs -P $jobs unzip -p" "$(ratio "$(med "$xargses")" 1000)"
echo
printf '%-36s %10s\n' "check / unzip -p, 1 job" "$(ratio "$(med "$to_one")" 1000)"
printf '%-36s %10s\n' "check / xargs -P $jobs unzip -p" "$(ratio "$(med "$to_many")" 1000)"
echo
echo "--to bin of the same ZIPs into a new folder, medians of $rounds rounds"
printf '%-36s %10s\n' "" "ms"
printf '%-36s %10s\n' "Zelmorf --to bin, 1 job" "$(ratio "$(med "$converts")" 1000)"
printf '%-36s %10s\n' "unzip -d of each, sync -f" "$(ratio "$(med "$extracts")" 1000)"
printf '%-36s %10s\n' "Zelmorf --to bin, $jobs jobs" "$(ratio "$(med "$converts_many")" 1000)"
printf '%-36s %10s\n' "xargs -P $jobs unzip -d, sync -f" "$(ratio "$(med "$extracts_many")" 1000)"
echo
printf '%-36s %10s\n' "--to / unzip -d, 1 job" "$(ratio "$(med "$conv_one")" 1000)"
printf '%-36s %10s\n' "--to / xargs -P $jobs unzip -d" "$(ratio "$(med "$conv_many")" 1000)"
