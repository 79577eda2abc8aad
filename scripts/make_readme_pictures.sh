#!/usr/bin/env bash
# Makes the README's before-and-after pictures from the bundled sample:
# doc/before.jpg (the sample as bundled), doc/after.jpg (what resize1000
# writes for it) and doc/detail.png (the same region around the left
# parrot's eye in both, magnified with nearest-neighbour to the same size so
# that the pixels stay visible: the source 5.2 times, the result 4 times).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v convert >/dev/null || { echo "needs ImageMagick (apt-get install imagemagick)" >&2; exit 1; }
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DR1K_TESTS=OFF >/dev/null
cmake --build build/run --target resize1000 >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
written=$(build/run/resize1000 samples/kodim23.jpg "$tmp")
[ -n "$written" ] || { echo "resize1000 wrote nothing" >&2; exit 1; }
cp samples/kodim23.jpg doc/before.jpg
cp "$written" doc/after.jpg
# 768 source pixels become 1000, so the region scales by 1000 / 768.
convert doc/before.jpg -crop 96x72+170+200 +repage -filter point -resize 520% "$tmp/b.png"
convert doc/after.jpg -crop 125x94+221+260 +repage -filter point -resize 400% "$tmp/a.png"
convert "$tmp/b.png" "$tmp/a.png" -background white -splice 8x0 +append -strip doc/detail.png
echo "doc/before.jpg doc/after.jpg doc/detail.png"
