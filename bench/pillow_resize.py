#!/usr/bin/python3
"""Pillow peer: IN -> 1000 px wide, Lanczos-3 -> OUT in the input's format.

Usage: pillow_resize.py IN OUT
JPEG out at quality 75, 4:2:0; PNG out at zlib level 6. A paletted image is
resized as RGB(A), since Pillow would otherwise fall back to nearest
neighbour for it. (Pillow opens a 16-bit RGB PNG as 8-bit RGB.)
"""
import sys

from PIL import Image

src, dst = sys.argv[1], sys.argv[2]
im = Image.open(src)
fmt = im.format
if im.mode == "P":
    im = im.convert("RGBA" if "transparency" in im.info else "RGB")
height = max(1, round(im.height * 1000 / im.width))
out = im.resize((1000, height), Image.LANCZOS)
if fmt == "JPEG":
    out.save(dst, "JPEG", quality=75, subsampling=2)
else:
    out.save(dst, "PNG", compress_level=6)
