#!/usr/bin/env bash
# Checks what cmake --install puts in place, under a temporary prefix: every
# file and link it makes, the lower-case links among them, is listed in
# install_manifest.txt, so "xargs rm < install_manifest.txt" leaves only
# folders behind; the links point at their upper-case files, the manual page
# is gzipped, and the program installed runs under both names.
#
#   install_test.sh BUILD_FOLDER       exit status 0 passed, 1 failed
#
# The install writes BUILD_FOLDER/install_manifest.txt; the manifest that
# stood there before, if any, is put back afterwards.
set -uo pipefail
build=$(realpath "${1:?usage: install_test.sh BUILD_FOLDER}")
export LC_ALL=C

root=$(mktemp -d)
manifest=$build/install_manifest.txt
kept=$root/kept-manifest
[ -e "$manifest" ] && cp -p "$manifest" "$kept"
restore() {
    if [ -e "$kept" ]; then cp -p "$kept" "$manifest"; else rm -f "$manifest"; fi
    rm -rf "$root"
}
trap restore EXIT
prefix=$root/usr

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

cmake --install "$build" --prefix "$prefix" >"$root/install.log" 2>&1 || {
    cat "$root/install.log"
    echo "FAILED: cmake --install"
    exit 1
}
listed=$(sort "$manifest")

# The files and links the install made, and what the manifest says it made.
made=$(find "$root/usr" ! -type d | sort)
[ "$listed" = "$made" ] || fail "the manifest lists
$listed
but the install made
$made"

for path in bin/Zelmorf bin/zelmorf share/man/man1/Zelmorf.1.gz share/man/man1/zelmorf.1.gz \
            share/bash-completion/completions/Zelmorf share/bash-completion/completions/zelmorf \
            share/zsh/vendor-completions/_Zelmorf \
            share/doc/zelmorf/copyright share/doc/zelmorf/changelog.Debian.gz; do
    grep -qxF "$prefix/$path" <<<"$listed" || fail "the manifest lacks $path"
done
[ "$(readlink "$prefix/bin/zelmorf")" = Zelmorf ] || fail "bin/zelmorf is no link to Zelmorf"
[ "$(readlink "$prefix/share/man/man1/zelmorf.1.gz")" = Zelmorf.1.gz ] ||
    fail "man1/zelmorf.1.gz is no link to Zelmorf.1.gz"
gzip -t "$prefix/share/man/man1/Zelmorf.1.gz" || fail "the manual page is not gzipped"
[ ! -e "$prefix/share/man/man1/Zelmorf.1" ] || fail "the manual page is installed uncompressed too"
[ ! -e "$prefix/share/lintian" ] || fail "a plain install has the package's lintian overrides"

for name in Zelmorf zelmorf; do
    version=$("$prefix/bin/$name" --version </dev/null)
    [[ $version == "Zelmorf "* ]] || fail "the installed $name --version printed '$version'"
done

# Removing what the manifest lists removes everything but the folders.
xargs rm <"$manifest" || fail "xargs rm < install_manifest.txt failed"
left=$(find "$root/usr" ! -type d)
[ -z "$left" ] || fail "after xargs rm there are left:
$left"

if [ "$failures" -gt 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "install: every check passed"
