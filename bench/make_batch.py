#!/usr/bin/python3
"""Makes the batch of real-world pictures: the wallpapers and backgrounds that
Debian's desktop packages ship, as they ship them.

Usage: make_batch.py OUTDIR

Every JPEG and PNG of at least 2 megapixels in the packages below is copied
once (files with the same bytes, as the same picture linked under several
names, count once) to OUTDIR/jpeg/ or OUTDIR/png/, named after their path below /usr/share.
OUTDIR/list.txt then lists them, one path a line, with their format, size,
mode and whether a JPEG is progressive in OUTDIR/manifest.tsv. Nothing is
re-encoded: these are the files as users have them (progressive JPEGs,
greyscale, paletted PNGs, alpha, interlace and all).
"""
import hashlib
import os
import shutil
import subprocess
import sys

from PIL import Image

PACKAGES = [
    "desktop-base",
    "lomiri-wallpapers-16.04",
    "lomiri-wallpapers-20.04",
    "mate-backgrounds",
    "plasma-workspace-wallpapers",
    "sway-backgrounds",
    "ukui-wallpapers",
]
SMALLEST_PIXELS = 2_000_000
# Bumped when the selection changes, so that an old batch is made again.
VERSION = "3"


def package_files(package):
    listing = subprocess.run(["dpkg", "-L", package], capture_output=True, text=True, check=True)
    for path in listing.stdout.split("\n"):
        # A link is another name of a file the package ships too.
        if path.lower().endswith((".jpg", ".jpeg", ".png")) and os.path.isfile(path) \
                and not os.path.islink(path):
            yield path


def main():
    out = os.path.abspath(sys.argv[1])
    stamp = os.path.join(out, "stamp")
    wanted = VERSION + " " + " ".join(PACKAGES)
    if os.path.exists(stamp) and open(stamp).read() == wanted:
        return
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(os.path.join(out, "jpeg"))
    os.makedirs(os.path.join(out, "png"))
    seen = set()
    rows = []
    for package in PACKAGES:
        for path in sorted(package_files(package)):
            data = open(path, "rb").read()
            digest = hashlib.sha256(data).digest()
            if digest in seen:
                continue
            seen.add(digest)
            try:
                im = Image.open(path)
            except OSError:
                continue
            if im.format not in ("JPEG", "PNG") or im.width * im.height < SMALLEST_PIXELS:
                continue
            kind = im.format.lower()
            # The path below /usr/share names the picture (themes reuse file names).
            name = path.removeprefix("/usr/share/").replace("/contents/images", "").replace("/", "-")
            target = os.path.join(out, kind, name)
            with open(target, "wb") as f:
                f.write(data)
            progressive = "progressive" if im.info.get("progressive") or im.info.get("progression") else ""
            interlaced = "interlaced" if im.info.get("interlace") else ""
            rows.append((target, im.format, f"{im.width}x{im.height}", im.mode,
                         progressive or interlaced, str(len(data)), path))
    rows.sort()
    with open(os.path.join(out, "list.txt"), "w") as f:
        f.writelines(r[0] + "\n" for r in rows)
    with open(os.path.join(out, "manifest.tsv"), "w") as f:
        f.write("file\tformat\tsize\tmode\tcoding\tbytes\tshipped as\n")
        f.writelines("\t".join(r) + "\n" for r in rows)
    with open(stamp, "w") as f:
        f.write(wanted)
    jpegs = sum(r[1] == "JPEG" for r in rows)
    print(f"batch: {jpegs} JPEGs and {len(rows) - jpegs} PNGs in {out}", file=sys.stderr)


if __name__ == "__main__":
    main()
