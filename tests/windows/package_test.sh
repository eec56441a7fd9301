#!/usr/bin/env bash
# The Windows package as a user gets it: cpack makes the ZIP, which holds
# Zelmorf.exe, the README and the licence in one folder and nothing else;
# the program in it imports no DLL but the system's own, and runs.
# Arguments: the source folder, the Windows build folder, objdump for
# Windows executables, and the command that runs a Windows program under Wine.
set -euo pipefail
source=$1 build=$2 objdump=$3 wine=$4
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
expected=$(printf './%s/LICENSE\n./%s/README.md\n./%s/Zelmorf.exe\n' "$folder" "$folder" "$folder")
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

for file in README.md LICENSE; do
  cmp "$work/unpacked/$folder/$file" "$source/$file"
done
version=${folder#zelmorf-}
version=${version%-windows-x86_64}
said=$("$wine" "$program" --version </dev/null | tr -d '\r')
[ "$said" = "Zelmorf $version" ] || { echo "FAILED: the packaged program says '$said' in $folder"; exit 1; }
echo "$folder.zip holds the program, the README and the licence; the program imports" $imports
