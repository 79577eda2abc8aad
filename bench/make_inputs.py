#!/usr/bin/python3
"""Makes the benchmark inputs from real photographs in Debian's wallpaper packages.

Usage: make_inputs.py OUTDIR [NAME...]

Every input is written once; a stamp holding a hash of this script makes a
changed script rebuild them all. JPEGs are written the way a camera writes
them (quality 90, 4:2:0); PNGs by Pillow (zlib level 6, adaptive filters),
the 16-bit one by our own small writer so that it holds real 16-bit samples,
the 76-megapixel one (a scan or render's size) by libvips (pngsave, zlib level 6).
"""
import hashlib
import os
import struct
import subprocess
import sys
import tempfile
import zlib

import numpy as np
from PIL import Image

BACKGROUNDS = "/usr/share/backgrounds"
# Sources, all photographs (lomiri-wallpapers-16.04 / -20.04).
DRAGONFLY = "Dragonfly_by_Bolly.jpg"                  # 4224 x 3168, leaves and sky
PICOS = "picosdeeuropa_by_Aitzol_Berasategi.jpg"      # 3264 x 2448, mountains
KLEIBER = "Kleiber_by_Lukas_Baubkus.jpg"              # 6028 x 3391, bird on bark
SEEDING = "seeding_by_Clements_Engelhardt.jpg"        # 5312 x 2988, dandelions


def source(name):
    return Image.open(os.path.join(BACKGROUNDS, name)).convert("RGB")


def centre_crop(im, w, h):
    x = (im.width - w) // 2
    y = (im.height - h) // 2
    return im.crop((x, y, x + w, y + h))


def save_jpeg(im, path, progressive=False):
    im.save(path, "JPEG", quality=90, subsampling=2, progressive=progressive, optimize=False)


def vips_progressive_76mp(path, subsample):
    """Kleiber upscaled to 11648 x 6552 by libvips and saved progressive (quality 90) by it."""
    with tempfile.TemporaryDirectory() as tmp:
        big = os.path.join(tmp, "big.v")
        subprocess.run(["vips", "resize", os.path.join(BACKGROUNDS, KLEIBER), big, "1.9323"], check=True)
        subprocess.run(["vips", "jpegsave", big, path, "--Q", "90", "--interlace",
                        "--subsample-mode", subsample], check=True)


def restart_every_row(im, path):
    """A baseline JPEG (quality 90, 4:2:0) with a restart marker after every MCU row, by cjpeg."""
    with tempfile.TemporaryDirectory() as tmp:
        ppm = os.path.join(tmp, "in.ppm")
        im.save(ppm)
        subprocess.run(["cjpeg", "-quality", "90", "-sample", "2x2", "-restart", "1",
                        "-outfile", path, ppm], check=True)


def camera_12mp():
    return centre_crop(source(DRAGONFLY), 4000, 3000)


def png_12mp_rgb():
    return source(SEEDING).resize((4608, 2592), Image.LANCZOS)


def vignette_alpha(w, h):
    """A real alpha channel: opaque centre fading to fully transparent corners."""
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    r = np.hypot((x - w / 2) / (w / 2), (y - h / 2) / (h / 2)) / np.sqrt(2.0)
    a = np.clip((1.0 - r) / 0.55, 0.0, 1.0) ** 1.5
    return Image.fromarray((a * 255.0 + 0.5).astype(np.uint8), "L")


def write_png16(rgb16, path):
    """Writes an H x W x 3 uint16 array as a 16-bit RGB PNG (Paeth-filtered rows, zlib level 6)."""
    h, w, _ = rgb16.shape
    row = np.ascontiguousarray(rgb16.astype(">u2")).reshape(h, w * 3).view(np.uint8).astype(np.int16)
    bpp = 6
    a = np.zeros_like(row)
    a[:, bpp:] = row[:, :-bpp]
    b = np.zeros_like(row)
    b[1:, :] = row[:-1, :]
    c = np.zeros_like(row)
    c[1:, bpp:] = row[:-1, :-bpp]
    p = a + b - c
    pa, pb, pc = np.abs(p - a), np.abs(p - b), np.abs(p - c)
    pred = np.where((pa <= pb) & (pa <= pc), a, np.where(pb <= pc, b, c))
    filtered = ((row - pred) & 0xFF).astype(np.uint8)
    raw = np.concatenate([np.full((h, 1), 4, np.uint8), filtered], axis=1).tobytes()

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 16, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        f.write(chunk(b"IEND", b""))


def make_png16(path):
    """Downscales a photograph in floating point so the low bytes carry real detail."""
    im = source(SEEDING)
    planes = []
    for band in im.split():
        f = band.convert("F").resize((4608, 2592), Image.LANCZOS)
        planes.append(np.asarray(f, dtype=np.float64))
    rgb = np.clip(np.stack(planes, axis=2) * 257.0 + 0.5, 0, 65535).astype(np.uint16)
    write_png16(rgb, path)


def make_png76(path):
    """A photograph upscaled by libvips to 11648 x 6552 and saved by it: 165 MB of image data."""
    tmp = path + ".v"
    src = os.path.join(BACKGROUNDS, KLEIBER)
    try:
        subprocess.run(["vips", "thumbnail", src, tmp, "11648", "--height", "6552", "--size", "force"],
                       check=True)
        subprocess.run(["vips", "pngsave", tmp, path, "--compression", "6"], check=True)
    finally:
        if os.path.exists(tmp):
            os.remove(tmp)


def make(name, path):
    if name == "jpeg640":
        save_jpeg(source(DRAGONFLY).resize((640, 480), Image.LANCZOS), path)
    elif name == "jpeg2mp":
        save_jpeg(source(PICOS).resize((1632, 1224), Image.LANCZOS), path)
    elif name == "jpeg12":
        save_jpeg(camera_12mp(), path)
    elif name == "jpeg24":
        save_jpeg(source(KLEIBER).resize((6528, 3672), Image.LANCZOS), path)
    elif name == "jpeg24rst":
        restart_every_row(source(KLEIBER).resize((6528, 3672), Image.LANCZOS), path)
    elif name == "jpeg76prog":
        vips_progressive_76mp(path, "on")
    elif name == "jpeg76prog444":
        vips_progressive_76mp(path, "off")
    elif name == "jpeg12prog":
        save_jpeg(camera_12mp(), path, progressive=True)
    elif name == "jpeg12grey":
        save_jpeg(camera_12mp().convert("L"), path)
    elif name == "png12rgb":
        png_12mp_rgb().save(path, "PNG", compress_level=6)
    elif name == "png12rgba":
        im = png_12mp_rgb()
        im.putalpha(vignette_alpha(im.width, im.height))
        im.save(path, "PNG", compress_level=6)
    elif name == "png12rgb16":
        make_png16(path)
    elif name == "png76rgb":
        make_png76(path)
    elif name == "png8pal":
        pal = source(PICOS).quantize(colors=256, method=Image.MEDIANCUT)
        pal.save(path, "PNG", compress_level=6)
    else:
        raise SystemExit(f"unknown input {name}")


INPUTS = {
    "jpeg640": "jpeg640.jpg", "jpeg2mp": "jpeg2mp.jpg", "jpeg12": "jpeg12.jpg",
    "jpeg24": "jpeg24.jpg", "jpeg24rst": "jpeg24rst.jpg", "jpeg12prog": "jpeg12prog.jpg",
    "jpeg76prog": "jpeg76prog.jpg", "jpeg76prog444": "jpeg76prog444.jpg", "jpeg12grey": "jpeg12grey.jpg",
    "png12rgb": "png12rgb.png", "png12rgba": "png12rgba.png", "png12rgb16": "png12rgb16.png",
    "png8pal": "png8pal.png", "png76rgb": "png76rgb.png",
}


def main():
    outdir = sys.argv[1]
    names = sys.argv[2:] or list(INPUTS)
    os.makedirs(outdir, exist_ok=True)
    with open(__file__, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    stamp = os.path.join(outdir, ".stamp")
    if not os.path.exists(stamp) or open(stamp).read().strip() != digest:
        for file in INPUTS.values():
            if os.path.exists(os.path.join(outdir, file)):
                os.remove(os.path.join(outdir, file))
        with open(stamp, "w") as f:
            f.write(digest + "\n")
    for name in names:
        path = os.path.join(outdir, INPUTS[name])
        if os.path.exists(path):
            continue
        print(f"making {path}", file=sys.stderr)
        tmp = path + ".tmp" + os.path.splitext(path)[1]
        make(name, tmp)
        os.replace(tmp, path)


if __name__ == "__main__":
    main()
