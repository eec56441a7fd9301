#!/usr/bin/env bash
# Checks that the program, the manual page and the Debian package show one
# version: the banner's "V1.1a", --version's "Zelmorf 1.1a", the manual
# page's title line and OPTIONS, the package's Version field "1.1a-N" and
# the first line of its changelog. The package is built from the build
# folder with cpack into a temporary folder, and the manual page is read
# from it, as a user gets it.
#
#   version_test.sh BUILD_FOLDER ZELMORF   exit status 0 passed, 1 failed, 77 skipped
set -uo pipefail
build=$(realpath "${1:?usage: version_test.sh BUILD_FOLDER ZELMORF}")
zelmorf=$(realpath "${2:?usage: version_test.sh BUILD_FOLDER ZELMORF}")
source "$(dirname "$(realpath "$0")")/../tests/support/tools.sh"
need_tool dpkg-deb dpkg
need_tool dpkg-shlibdeps dpkg-dev
export LC_ALL=C

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# The banner: its second line, "Sega Mega Drive Zelmorf V" and the version.
banner=$("$zelmorf" '?' </dev/null | sed -n 2p)
version=${banner#Sega Mega Drive Zelmorf V}
[ "$version" != "$banner" ] || fail "the banner reads '$banner'"
[[ $version =~ ^[0-9]+\.[0-9]+[a-z]?$ ]] || fail "the banner's version '$version' is no version"
echo "The banner shows version $version"

shown=$("$zelmorf" --version </dev/null)
[ "$shown" = "Zelmorf $version" ] || fail "--version printed '$shown'"

(cd "$build" && cpack -G DEB -B "$work/package") >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    echo "FAILED: cpack"
    exit 1
}
deb=$(ls "$work"/package/zelmorf_*.deb)
[ "$(wc -w <<<"$deb")" -eq 1 ] || fail "cpack made '$deb'"
field=$(dpkg-deb -f "$deb" Version)
[[ $field =~ ^${version//./\\.}-[0-9]+$ ]] || fail "the package's Version is '$field'"
[ "$(basename "$deb")" = "zelmorf_${field}_$(dpkg-deb -f "$deb" Architecture).deb" ] ||
    fail "the package file is named $(basename "$deb")"

dpkg-deb -x "$deb" "$work/root"
page=$(gzip -dc "$work/root/usr/share/man/man1/Zelmorf.1.gz")
title=$(grep '^\.TH ' <<<"$page")
[[ $title == '.TH ZELMORF 1 "'*'" "Zelmorf '"$version"'" "User Commands"' ]] ||
    fail "the manual page's title line is '$title'"
[[ $page == *'.RB \(lq "Zelmorf '"$version"'" \(rq,'* ]] ||
    fail "the manual page's OPTIONS do not show 'Zelmorf $version'"
[[ $page != *@*VERSION@* ]] || fail "the manual page has a version left unfilled"

changes=$(gzip -dc "$work/root/usr/share/doc/zelmorf/changelog.Debian.gz" | head -n 1)
[[ $changes == "zelmorf ($field) "* ]] || fail "the changelog begins '$changes'"

packaged=$("$work/root/usr/bin/Zelmorf" --version </dev/null)
[ "$packaged" = "Zelmorf $version" ] || fail "the packaged program's --version printed '$packaged'"

if [ "$failures" -gt 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "version: the program, the manual page and the package all show $version"
