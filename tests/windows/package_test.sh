#!/usr/bin/env bash
# The Windows package as a user gets it: cpack makes the ZIP, which holds
# Zelmorf.exe, README.txt, LICENSE.txt and the libraries' licence
# COPYING.LIB.txt in one folder and nothing else; the texts are those of
# the sources with CRLF line ends, README.txt with the versions, and with
# its sections; the program in it imports no DLL but the system's own,
# shows its version and description in its version resource and declares
# itself long-path aware in its manifest, and runs.
# Arguments: the source folder, the Windows build folder, objdump for
# Windows executables, the command that runs a Windows program under Wine,
# and resources.exe, which shows a program's resources as Windows reads them.
set -euo pipefail
source=$1 build=$2 objdump=$3 wine=$4 resources=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$work" >"$work/cpack.log" || {
  cat "$work/cpack.log"; exit 1; }
zips=("$work"/*.zip)
[ ${#zips[@]} -eq 1 ] || { echo "FAILED: cpack made ${#zips[@]} ZIP files"; exit 1; }
zip=${zips[0]}
folder=$(basename "$zip" .zip)

mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
listed=$(cd "$work/unpacked" && find . -type f | sort)
expected=$(printf './%s/COPYING.LIB.txt\n./%s/LICENSE.txt\n./%s/README.txt\n./%s/Zelmorf.exe\n' \
  "$folder" "$folder" "$folder" "$folder")
if [ "$listed" != "$expected" ]; then
  echo "FAILED: the package holds"; echo "$listed"; echo "instead of"; echo "$expected"; exit 1
fi
program=$work/unpacked/$folder/Zelmorf.exe

# The DLLs every Windows has (WS2_32 for libgpg-error, which libgcrypt
# brings); libstdc++, libgcc and the threads library are
# linked in, so none of theirs may be named.
system_dlls=" kernel32.dll msvcrt.dll ntdll.dll advapi32.dll user32.dll ws2_32.dll "
imports=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p')
[ -n "$imports" ] || { echo "FAILED: objdump lists no imports of $program"; exit 1; }
for dll in $imports; do
  lower=$(echo "$dll" | tr '[:upper:]' '[:lower:]')
  case "$system_dlls" in
    *" $lower "*) ;;
    *) echo "FAILED: Zelmorf.exe needs $dll, which Windows does not have"; exit 1 ;;
  esac
done

version=${folder#zelmorf-}
version=${version%-windows-x86_64}
said=$("$wine" "$program" --version </dev/null | tr -d '\r')
[ "$said" = "Zelmorf $version" ] || { echo "FAILED: the packaged program says '$said' in $folder"; exit 1; }

# Every line of both texts ends with CR LF, and they are the sources'.
crlf() { sed 's/$/\r/' "$@"; }
crlf "$source/LICENSE" "$source/package/windows/libraries.txt" | cmp - "$work/unpacked/$folder/LICENSE.txt" ||
  { echo "FAILED: LICENSE.txt is not LICENSE and the libraries' licences with CRLF line ends"; exit 1; }
grep -q "rapidxml (Copyright" "$work/unpacked/$folder/LICENSE.txt" &&
  grep -q "^Boost Software License - Version 1.0" "$work/unpacked/$folder/LICENSE.txt" ||
  { echo "FAILED: LICENSE.txt does not name rapidxml and the Boost Software License"; exit 1; }
crlf "$source/package/windows/COPYING.LIB" | cmp - "$work/unpacked/$folder/COPYING.LIB.txt" ||
  { echo "FAILED: COPYING.LIB.txt is not package/windows/COPYING.LIB with CRLF line ends"; exit 1; }
grep -q "^ *GNU LESSER GENERAL PUBLIC LICENSE"$'\r'"\$" "$work/unpacked/$folder/COPYING.LIB.txt" &&
  grep -q "^ *Version 2.1, February 1999"$'\r'"\$" "$work/unpacked/$folder/COPYING.LIB.txt" ||
  { echo "FAILED: COPYING.LIB.txt is not the GNU LGPL 2.1"; exit 1; }
# The versions of the libraries linked in, as the packages they come from say.
gcrypt=$(dpkg-query -W -f='${Version}' libgcrypt-mingw-w64-dev)
gpg_error=$(dpkg-query -W -f='${Version}' libgpg-error-mingw-w64-dev)
sed -e "s/@ZELMORF_VERSION@/$version/g" -e "s/@ZELMORF_GCRYPT_VERSION@/$gcrypt/g" \
    -e "s/@ZELMORF_GPG_ERROR_VERSION@/$gpg_error/g" "$source/package/windows/README.txt.in" | crlf |
  cmp - "$work/unpacked/$folder/README.txt" ||
  { echo "FAILED: README.txt is not its source with the versions and CRLF line ends"; exit 1; }
readme=$(tr -d '\r' <"$work/unpacked/$folder/README.txt")

# README.txt's sections: the collection forms, each option of theirs, the
# columns of --check and every JSON key, the statuses of --check and --to
# beside those of the single-file forms, and where the libraries' sources
# and Zelmorf's are.
for heading in "Commands" "Modes" "A whole collection" "The trimming question" "Exit statuses" \
               "Device names and long paths" "Licence"; do
  underline=$(printf '%s' "$heading" | tr -c '' '-')
  [[ "$readme" == *$'\n'"$heading"$'\n'"$underline"$'\n'* ]] ||
    { echo "FAILED: README.txt has no section '$heading'"; exit 1; }
done
for words in "  Zelmorf --check [--json] [--jobs N] PATH..." \
             "  Zelmorf --to LAYOUT [--into DIR] [--trim] [--force] [--jobs N] PATH..." \
             "  --json " "  --jobs N " "  --into DIR " "  --trim " "  --force " "  -- " \
             "The columns: the layout" "--check:" "--to:" "Ctrl-C or Ctrl-Break" \
             "File is in use by another program!" "Windows would change the" \
             "hidden or the system attribute" "for every file and folder of a walk" \
             "libgcrypt"$'\n'"$gcrypt and libgpg-error $gpg_error" "COPYING.LIB.txt is its text" \
             "https://sources.debian.org/src/libgcrypt20/" "https://sources.debian.org/src/libgpg-error/" \
             "Zelmorf's own source"; do
  [[ "$readme" == *"$words"* ]] ||
    { echo "FAILED: README.txt does not say '$words'"; exit 1; }
done
for key in path layout size blocks tail file_mbit actual_mbit surplus_mbit name1 name2 machine date \
           copyright serial rom_start rom_end entry checksum_stated checksum_computed checksum_ok crc32 \
           md5 sha1 game_size whole_size whole_crc32 whole_md5 whole_sha1 member packed_size dat dat_game \
           dat_rom dat_status dat_match duplicate_of dat_also reason error path_bytes; do
  grep -qE "(^| |,)$key(,|;| |\$)" <<<"$(sed -n '/--json     one JSON object/,/with its bytes in hexadecimal/p' <<<"$readme")" ||
    { echo "FAILED: README.txt does not name the JSON key $key"; exit 1; }
done
# Each status of --check and of --to, under its own heading.
for form in "--check:" "--to:"; do
  statuses=$(sed -n "/^$form\$/,/^[^ ]/p" <<<"$readme" | sed -n '2,$p' | grep -oE '^  [0-9]+ ' | tr -d ' ' | tr '\n' ' ')
  case "$form" in
    --check:) want="0 1 2 " ;;
    --to:) want="0 1 2 255 " ;;
  esac
  [ "$statuses" = "$want" ] || { echo "FAILED: the statuses under $form are '$statuses', not '$want'"; exit 1; }
done
grep -q "^Zelmorf $version for Windows"$'\r'"\$" "$work/unpacked/$folder/README.txt" ||
  { echo "FAILED: README.txt does not begin with the version"; exit 1; }

# The version resource, as Properties show it: the one version in both
# strings, the release letter as the third number (a = 1), the description
# and the licence; and the manifest that says the program takes long paths.
shown=$("$wine" "$resources" "$program" </dev/null | tr -d '\r') ||
  { echo "FAILED: Zelmorf.exe lacks a version resource or a manifest:"; echo "$shown"; exit 1; }
letter=${version##*[0-9]}
numbers=${version%"$letter"}.0.0
if [ -n "$letter" ]; then
  place=$(printf '%s' abcdefghijklmnopqrstuvwxyz | sed "s/$letter.*//" | wc -c)
  numbers=${version%"$letter"}.$((place + 1)).0
fi
copyright=$(grep -m1 '^Copyright (c) ' "$source/LICENSE")
for line in "Numbers=$numbers" "FileVersion=$version" "ProductVersion=$version" \
            "ProductName=Zelmorf" "OriginalFilename=Zelmorf.exe" \
            "FileDescription=Sega Mega Drive cartridge image inspector and converter" \
            "LegalCopyright=$copyright. MIT License."; do
  grep -qxF "$line" <<<"$shown" || { echo "FAILED: no '$line' among"; echo "$shown"; exit 1; }
done
sed '1,/^Manifest:$/d' <<<"$shown" | cmp - "$source/package/windows/Zelmorf.exe.manifest" ||
  { echo "FAILED: the manifest in Zelmorf.exe is not package/windows/Zelmorf.exe.manifest"; exit 1; }
grep -q 'xmlns:ws2="http://schemas.microsoft.com/SMI/2016/WindowsSettings"' <<<"$shown" &&
  grep -q '<ws2:longPathAware>true</ws2:longPathAware>' <<<"$shown" ||
  { echo "FAILED: the manifest does not declare the program long-path aware"; exit 1; }

echo "$folder.zip holds the program, README.txt, LICENSE.txt and COPYING.LIB.txt; the program imports" $imports
