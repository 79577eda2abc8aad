#!/usr/bin/env bash
# Installs the build into a staging root, builds the Debian package and
# unpacks it into another root, and checks the files and that the program
# runs from both.
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

check_root() {
  local root=$1
  test -x "$root/usr/bin/resize1000" || { echo "missing $root/usr/bin/resize1000"; exit 1; }
  test -f "$root/usr/share/man/man1/resize1000.1" || { echo "missing man page in $root"; exit 1; }
  man -l "$root/usr/share/man/man1/resize1000.1" 2>/dev/null | grep -q "EXIT STATUS" ||
    { echo "man page does not render"; exit 1; }
  [ "$("$root/usr/bin/resize1000")" = "" ] || { echo "unexpected output without arguments"; exit 1; }
}

DESTDIR="$stage/install" cmake --install "$build" --prefix /usr >/dev/null
check_root "$stage/install"

(cd "$build" && cpack -G DEB -B "$stage/pkg" >/dev/null)
deb=$(ls "$stage"/pkg/resize1000_*.deb)
if readelf -l "$build/resize1000" | grep -q INTERP; then
  # Linked dynamically: the package names the libraries it needs.
  dpkg-deb -f "$deb" Depends | grep -q "libdeflate0" || { echo "Depends lacks libdeflate0"; exit 1; }
  dpkg-deb -f "$deb" Depends | grep -q "zlib1g" || { echo "Depends lacks zlib1g"; exit 1; }
else
  # A static executable needs no shared library at all.
  ! readelf -d "$build/resize1000" 2>/dev/null | grep -q NEEDED || { echo "static program needs libraries"; exit 1; }
fi
dpkg-deb -x "$deb" "$stage/deb"
check_root "$stage/deb"
echo "install and package check passed"
