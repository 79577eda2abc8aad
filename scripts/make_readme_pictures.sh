#!/usr/bin/env bash
# Makes the README's before-and-after pictures from the bundled sample:
# doc/before.jpg (the sample as bundled), doc/after.jpg (what resize1000
# writes for it) and doc/detail.png (the same 128 x 96 corner of both,
# magnified four times with nearest-neighbour so the pixels stay visible).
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
# The region of the parrots' heads, at the same place in both images.
convert doc/before.jpg -crop 96x72+300+120 +repage -filter point -resize 400% "$tmp/b.png"
convert doc/after.jpg -crop 125x94+391+156 +repage -filter point -resize 400% "$tmp/a.png"
convert "$tmp/b.png" "$tmp/a.png" -background white -splice 8x0 +append -strip doc/detail.png
echo "doc/before.jpg doc/after.jpg doc/detail.png"
