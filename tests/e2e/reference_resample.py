#!/usr/bin/python3
"""Independent reference of what resize1000 writes for a PNG input.

Reads a JSON description of a PNG image as stored (colour type, depth,
size, unpacked samples, PLTE, tRNS), and writes the image the program must
write: the PNG decoder's layout, the exact integer Lanczos-3 resampler to
1000 pixels wide, and the PNG encoder's colour type, depth and sample rules.

Deliberately plain: the kernel and the weights in double precision with
math.sin (Python floats are IEEE doubles and nothing is fused), integer sums
in Python ints wrapped to the two's complement width the program uses,
division truncated toward zero, clamping, 8-bit intermediates.

Usage: reference_resample.py INPUT.json EXPECTED.bin

EXPECTED.bin: one ASCII line "colour_type depth width height plte_entries
trns_entries", then 3 bytes per PLTE entry, one byte per tRNS entry, then
every sample (indices for colour type 3) as unsigned 16-bit little-endian.

For the JPEG path, INPUT.json may instead name a decoded layout ("layout":
"gray8", "premul8" or "cmyk" with interleaved "samples", or "ycbcr" with a
chroma block "ratio" [width, height] and planes "y", "cb", "cr"); then
EXPECTED.bin holds the resampler's result without any encoding: one ASCII
line "kind width height channels" (kind gray8, ycbcr444, premul8, premul16
or the source's own kind for a 1000-wide source), then the interleaved samples
as unsigned 16-bit little-endian.
"""

import json
import math
import struct
import sys

TARGET_WIDTH = 1000
THIRD = 0.3333333333333333


def wrap(value, bits):
    """Two's complement wrap of a Python int to a signed integer of `bits`."""
    mask = (1 << bits) - 1
    value &= mask
    return value - (1 << bits) if value >> (bits - 1) else value


def div_trunc(a, b):
    """Integer quotient truncated toward zero (b > 0)."""
    return a // b if a >= 0 else -((-a) // b)


def sinc(x):
    y = math.pi * abs(x)
    if y >= 0.0001220703:
        return math.sin(y) / y
    return 1.0


def lanczos3(x):
    if -3.0 < x < 3.0:
        return sinc(x) * sinc(x * THIRD)
    return 0.0


def weight_table(n_in, n_out, s, q, weight_bits):
    """Per output sample: the (clamped source index, weight) taps whose
    weight is not 0, and the sum of those weights."""
    taps_count = 6 * max(math.ceil(s), 1)
    f = min(1.0 / s, 1.0)
    table = []
    for j in range(n_out):
        p = (j + 0.5) * s - 0.5
        k0 = int(p) - taps_count // 2 + 1  # int() drops the fraction toward zero
        t = p - k0
        taps = []
        for i in range(taps_count):
            w = wrap(int(lanczos3((t - i) * f) * q), weight_bits)
            if w != 0:
                taps.append((min(max(k0 + i, 0), n_in - 1), w))
        total = sum(w for _, w in taps)
        table.append((taps, total))
    return table


def filter_line(line, table, sum_bits, maximum):
    out = []
    for taps, total in table:
        acc = wrap(sum(w * line[k] for k, w in taps), sum_bits)
        v = div_trunc(acc, wrap(total, sum_bits))
        out.append(0 if v < 0 else maximum if v > maximum else v)
    return out


def resample_planes(planes, width, height, sixteen):
    """Two separable passes over each channel plane (a list of rows)."""
    q, weight_bits, sum_bits, maximum = (65536, 32, 64, 65535) if sixteen else (256, 16, 32, 255)
    s = width / TARGET_WIDTH
    out_height = int(height / s + 0.7)
    across = weight_table(width, TARGET_WIDTH, s, q, weight_bits)
    down = weight_table(height, out_height, s, q, weight_bits)
    result = []
    for plane in planes:
        intermediate = [filter_line(row, across, sum_bits, maximum) for row in plane]
        columns = [filter_line(list(col), down, sum_bits, maximum) for col in zip(*intermediate)]
        result.append([list(row) for row in zip(*columns)] if out_height else [])
    return result, out_height


# ---- the PNG decoder's layouts -------------------------------------------

class Layout:
    """kind: gray8, gray16, premul8, straight8, premul16, straight16, paletted.
    planes: per channel a list of rows (grey: one plane; RGBA: four)."""

    def __init__(self, kind, width, height, planes, palette=None):
        self.kind, self.width, self.height = kind, width, height
        self.planes, self.palette = planes, palette


def decode_layout(d):
    ct, depth, w, h = d["colour_type"], d["depth"], d["width"], d["height"]
    samples, trns = d["samples"], d.get("trns")
    ch = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ct]
    rows = [samples[y * w * ch:(y + 1) * w * ch] for y in range(h)]

    def channel(c):
        return [row[c::ch] for row in rows]

    full = 65535 if depth == 16 else 255
    if ct == 3:
        palette = [tuple(e) + (255,) for e in d["plte"]]
        for i, a in enumerate(trns or []):
            if i < len(palette):
                palette[i] = palette[i][:3] + (a,)
            else:
                palette.append((0, 0, 0, a))
        top = max(samples) if samples else 0
        while len(palette) <= top:
            palette.append((0, 0, 0, 255))
        return Layout("paletted", w, h, [channel(0)], palette)
    if ct == 0:
        widen = {1: 255, 2: 85, 4: 17, 8: 1, 16: 1}[depth]
        grey = [[v * widen for v in row] for row in channel(0)]
        if trns is None:
            return Layout("gray16" if depth == 16 else "gray8", w, h, [grey])
        key = trns[0] & 0xFF if depth == 8 else trns[0] * widen
        alpha = [[0 if v == key else full for v in row] for row in grey]
        return Layout("straight16" if depth == 16 else "straight8", w, h, [grey, grey, grey, alpha])
    if ct == 2:
        r, g, b = channel(0), channel(1), channel(2)
        if trns is None:
            alpha = [[full] * w for _ in range(h)]
            return Layout("premul16" if depth == 16 else "premul8", w, h, [r, g, b, alpha])
        key = [t & 0xFF for t in trns] if depth == 8 else list(trns)
        alpha = [[0 if (r[y][x], g[y][x], b[y][x]) == tuple(key) else full for x in range(w)]
                 for y in range(h)]
        return Layout("straight16" if depth == 16 else "straight8", w, h, [r, g, b, alpha])
    kind = "straight16" if depth == 16 else "straight8"
    if ct == 4:
        grey = channel(0)
        return Layout(kind, w, h, [grey, grey, grey, channel(1)])
    return Layout(kind, w, h, [channel(0), channel(1), channel(2), channel(3)])


def decoded_jpeg_layout(d):
    """A JPEG decoder's layout given directly; YCbCr chroma is repeated over
    its block here, as the resampler brings it to full resolution."""
    kind, w, h = d["layout"], d["width"], d["height"]
    if kind == "ycbcr":
        bw, bh = d["ratio"]
        cw = (w + bw - 1) // bw
        def full(plane):
            return [[plane[(y // bh) * cw + x // bw] for x in range(w)] for y in range(h)]
        luma = [d["y"][y * w:(y + 1) * w] for y in range(h)]
        return Layout("ycbcr", w, h, [luma, full(d["cb"]), full(d["cr"])])
    ch = {"gray8": 1, "premul8": 4, "cmyk": 4}[kind]
    samples = d["samples"]
    planes = [[samples[y * w * ch + c:(y + 1) * w * ch:ch] for y in range(h)] for c in range(ch)]
    if kind == "cmyk":
        def channel(ink, black):
            return (65535 - 257 * ink) * (65535 - 257 * black) // 65535
        c, m, yy, k = planes
        rgb = [[[channel(p[y][x], k[y][x]) for x in range(w)] for y in range(h)] for p in (c, m, yy)]
        return Layout("rgba16_from_cmyk", w, h, rgb + [[[65535] * w for _ in range(h)]])
    return Layout(kind, w, h, planes)


# ---- the resampler's layouts ---------------------------------------------

def premultiplied(planes, maximum):
    r, g, b, a = planes
    def mul(plane):
        return [[v * al // maximum for v, al in zip(row, arow)] for row, arow in zip(plane, a)]
    return [mul(r), mul(g), mul(b), a]


def palette_to_rgba16(layout):
    """Each palette entry as 16-bit premultiplied RGBA: v * 257 * a / 255."""
    entries = [tuple(v * 257 * e[3] // 255 for v in e[:3]) + (e[3] * 257,) for e in layout.palette]
    index = layout.planes[0]
    return [[[entries[i][c] for i in row] for row in index] for c in range(4)]


def resample(layout):
    s = layout.width / TARGET_WIDTH
    out_height = int(layout.height / s + 0.7)
    if out_height == layout.height and TARGET_WIDTH == layout.width:
        return layout
    kind = layout.kind
    if kind in ("gray8", "gray16"):
        planes, sixteen, result = layout.planes, kind == "gray16", kind
    elif kind in ("premul8", "straight8"):
        planes = layout.planes if kind == "premul8" else premultiplied(layout.planes, 255)
        sixteen, result = False, "premul8"
    elif kind == "ycbcr":
        planes, sixteen, result = layout.planes, False, "ycbcr444"
    elif kind == "rgba16_from_cmyk":
        planes, sixteen, result = layout.planes, True, "premul16"
    elif kind in ("premul16", "straight16"):
        planes = layout.planes if kind == "premul16" else premultiplied(layout.planes, 65535)
        sixteen, result = True, "premul16"
    else:
        planes, sixteen, result = palette_to_rgba16(layout), True, "premul16"
    out, h = resample_planes(planes, layout.width, layout.height, sixteen)
    return Layout(result, TARGET_WIDTH, h, out)


# ---- the PNG encoder's sample rules --------------------------------------

def straighten16(r, g, b, a):
    if a == 65535:
        return r, g, b, a
    if a == 0:
        return 0, 0, 0, 0
    return tuple(min(v * 65535 // a, 65535) for v in (r, g, b)) + (a,)


def encode(layout):
    """(colour_type, depth, samples, plte, trns) of the written file."""
    kind, w, h = layout.kind, layout.width, layout.height
    if kind in ("gray8", "gray16"):
        return 0, 16 if kind == "gray16" else 8, [v for row in layout.planes[0] for v in row], [], []
    if kind == "paletted":
        n = len(layout.palette)
        depth = 1 if n <= 2 else 2 if n <= 4 else 4 if n <= 16 else 8
        plte = [e[:3] for e in layout.palette]
        last = max((i for i, e in enumerate(layout.palette) if e[3] != 255), default=-1)
        trns = [e[3] for e in layout.palette[:last + 1]]
        return 3, depth, [v for row in layout.planes[0] for v in row], plte, trns
    sixteen = kind in ("premul16", "straight16")
    full = 65535 if sixteen else 255
    r, g, b, a = layout.planes
    pixels = [(r[y][x], g[y][x], b[y][x], a[y][x]) for y in range(h) for x in range(w)]
    depth = 16 if sixteen else 8
    if all(p[3] == full for p in pixels):
        return 2, depth, [v for p in pixels for v in p[:3]], [], []
    if kind in ("straight8", "straight16"):
        return 6, depth, [v for p in pixels for v in p], [], []
    if sixteen:
        return 6, 16, [v for p in pixels for v in straighten16(*p)], [], []
    return 6, 8, [v >> 8 for p in pixels for v in straighten16(*(c * 257 for c in p))], [], []


def write_layout(layout, path):
    """The resampler's result as it is: interleaved samples."""
    kind, planes = layout.kind, layout.planes
    samples = [plane[y][x] for y in range(layout.height) for x in range(layout.width) for plane in planes]
    with open(path, "wb") as out:
        out.write(("%s %d %d %d\n" % (kind, layout.width, layout.height, len(planes))).encode())
        out.write(struct.pack("<%dH" % len(samples), *samples))


def main():
    with open(sys.argv[1]) as f:
        description = json.load(f)
    if "layout" in description:
        write_layout(resample(decoded_jpeg_layout(description)), sys.argv[2])
        return
    layout = resample(decode_layout(description))
    colour_type, depth, samples, plte, trns = encode(layout)
    with open(sys.argv[2], "wb") as out:
        out.write(("%d %d %d %d %d %d\n" % (colour_type, depth, layout.width, layout.height,
                                             len(plte), len(trns))).encode())
        out.write(bytes(v for e in plte for v in e))
        out.write(bytes(trns))
        out.write(struct.pack("<%dH" % len(samples), *samples))


if __name__ == "__main__":
    main()
