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
  local page="$root/usr/share/man/man1/resize1000.1.gz"
  test -f "$page" || { echo "missing man page in $root"; exit 1; }
  man -l "$page" 2>/dev/null | grep -q "EXIT STATUS" || { echo "man page does not render"; exit 1; }
  test -f "$root/usr/share/doc/resize1000/copyright" || { echo "missing copyright in $root"; exit 1; }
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
test -f "$stage/deb/usr/share/doc/resize1000/changelog.Debian.gz" || { echo "missing changelog"; exit 1; }

# Debian's own checks: no errors (warnings are reported but pass). The
# package is made from the dynamically linked build (./dev package); a
# static build's package is expected to be a static program, zlib inside.
expected=()
readelf -l "$build/resize1000" | grep -q INTERP ||
  expected=(--suppress-tags statically-linked-binary,embedded-library)
report=$(lintian --fail-on error "${expected[@]}" "$deb" 2>&1) ||
  { echo "$report"; echo "lintian found errors"; exit 1; }
grep -v "root privileges" <<<"$report" || true
echo "install and package check passed"
