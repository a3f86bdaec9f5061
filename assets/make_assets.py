#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws Vorlane's pictures and writes its manifest, in the exact file formats
the program carries. Needs only Python 3 and cjpeg (libjpeg-turbo-progs).

Run from anywhere: python3 assets/make_assets.py [FOLDER]
(FOLDER defaults to the script's own.)
"""

import math
import os
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def lerp(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


# Icon: a blue rounded tile with a white play arrow; corners transparent.
# The design lives on a 16-unit square, y down; every size is drawn from it.
ICON_UNITS = 16
ICON_CORNER = 3.0
ICON_TOP, ICON_BOTTOM = (40, 110, 220), (10, 40, 120)
ICON_ARROW = ((5, 4), (5, 12), (12, 8))
WHITE = (255, 255, 255)
# The sizes a Linux desktop asks for; 16 is also the .ico's size.
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)


def icon_design(u, v):
    """The colour at a point of the design as unrounded (r, g, b), or None where clear."""
    # Rounded square: cut corners of radius ICON_CORNER.
    far = ICON_UNITS - ICON_CORNER
    dx = max(ICON_CORNER - u, 0.0, u - far)
    dy = max(ICON_CORNER - v, 0.0, v - far)
    if dx * dx + dy * dy > ICON_CORNER * ICON_CORNER:
        return None
    # Play arrow from (5,4) to (5,12) to (12,8).
    (left, top), (_, bottom), (tip, mid) = ICON_ARROW
    half = (bottom - top) / 2
    if left <= u <= tip and abs(v - mid) <= (tip - u) * half / (tip - left):
        return WHITE
    # Top to bottom between the centres of the first and last pixel rows.
    t = min(max((v - 0.5) / (ICON_UNITS - 1), 0.0), 1.0)
    return tuple(a + (b - a) * t for a, b in zip(ICON_TOP, ICON_BOTTOM))


def icon_pixels():
    """16 x 16 rows top to bottom of (r, g, b, opaque): one sample at each
    pixel's centre, so that every pixel is fully clear or fully opaque."""
    rows = []
    for y in range(ICON_UNITS):
        row = []
        for x in range(ICON_UNITS):
            c = icon_design(x + 0.5, y + 0.5)
            if c is None:
                row.append((0, 0, 0, False))
            else:
                row.append(tuple(int(round(k)) for k in c) + (True,))
        rows.append(row)
    return rows


def icon_rgba(size):
    """size x size rows of (r, g, b, a). 16 is the .ico's 32-bit image; larger
    sizes average 4 x 4 samples a pixel, so their edges are smooth."""
    if size == ICON_UNITS:
        return [[(r, g, b, 255) if o else (0, 0, 0, 0) for r, g, b, o in row]
                for row in icon_pixels()]
    n = 4
    step = ICON_UNITS / size
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            total = [0.0, 0.0, 0.0]
            hits = 0
            for j in range(n):
                v = (y + (j + 0.5) / n) * step
                for i in range(n):
                    c = icon_design((x + (i + 0.5) / n) * step, v)
                    if c is not None:
                        hits += 1
                        for k in range(3):
                            total[k] += c[k]
            if hits == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(int(round(t / hits)) for t in total)
                           + (int(round(255 * hits / (n * n))),))
        rows.append(row)
    return rows


def write_png(path, rows):
    """8-bit RGBA PNG, no metadata chunks, so the file is the same on every run."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\0" + b"".join(bytes(px) for px in row) for row in rows)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
                + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def hex_colour(c):
    return "#%02x%02x%02x" % tuple(int(round(k)) for k in c)


def write_svg(path):
    # The same figures as icon_design; the gradient pads beyond its two rows.
    (left, top), (_, bottom), (tip, mid) = ICON_ARROW
    u = ICON_UNITS
    svg = f"""<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="{u}" height="{u}" viewBox="0 0 {u} {u}">
  <defs>
    <linearGradient id="tile" gradientUnits="userSpaceOnUse" x1="0" y1="0.5" x2="0" y2="{u - 0.5}">
      <stop offset="0" stop-color="{hex_colour(ICON_TOP)}"/>
      <stop offset="1" stop-color="{hex_colour(ICON_BOTTOM)}"/>
    </linearGradient>
  </defs>
  <rect width="{u}" height="{u}" rx="{ICON_CORNER:g}" ry="{ICON_CORNER:g}" fill="url(#tile)"/>
  <path d="M {left} {top} L {left} {bottom} L {tip} {mid} Z" fill="{hex_colour(WHITE)}"/>
</svg>
"""
    with open(path, "w", newline="\n") as f:
        f.write(svg)


def icon_palette(rows):
    colours = []
    for row in rows:
        for r, g, b, _ in row:
            if (r, g, b) not in colours:
                colours.append((r, g, b))
    assert len(colours) <= 256
    return colours + [(0, 0, 0)] * (256 - len(colours))


def and_mask(rows):
    # One bit per pixel, 1 = transparent, rows bottom-up, padded to 4 bytes.
    out = b""
    for row in reversed(rows):
        bits = 0
        for x, px in enumerate(row):
            if not px[3]:
                bits |= 1 << (31 - x)
        out += struct.pack(">I", bits)
    return out


def dib_header(bpp, colours_used):
    # Height counts the colour rows and the mask rows.
    return struct.pack("<IiiHHIIiiII", 40, 16, 32, 1, bpp, 0, 0, 0, 0, colours_used, 0)


def write_icon(path):
    rows = icon_pixels()
    palette = icon_palette(rows)
    index = {}
    for i, c in enumerate(palette):
        index.setdefault(c, i)

    img8 = dib_header(8, 256)
    img8 += b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in palette)
    for row in reversed(rows):
        img8 += bytes(index[(r, g, b)] for r, g, b, _ in row)
    img8 += and_mask(rows)

    img32 = dib_header(32, 0)
    for row in reversed(rows):
        img32 += b"".join(struct.pack("BBBB", b, g, r, 255 if o else 0) for r, g, b, o in row)
    img32 += and_mask(rows)

    header = struct.pack("<HHH", 0, 1, 2)
    offset = 6 + 2 * 16
    entries = b""
    for bpp, data in ((8, img8), (32, img32)):
        entries += struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, bpp, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(header + entries + img8 + img32)


# Conversion glyph: a film frame turning into a disc, on white (drawn clear).
def glyph_pixel(x, y):
    """Top-down coordinates; returns (r, g, b)."""
    white = (255, 255, 255)
    # Film strip on the left.
    if 3 <= x <= 22 and 8 <= y <= 41:
        if x <= 5 or x >= 20:
            return (255, 255, 255) if (y - 8) % 5 in (2, 3) else (40, 40, 40)
        return lerp((250, 170, 40), (200, 60, 20), (y - 8) / 33)
    # Arrow in the middle.
    if 24 <= x <= 31 and abs(y - 25) <= 2:
        return (30, 140, 40)
    if 31 <= x <= 35 and abs(y - 25) <= (35 - x) + 0.5:
        return (30, 140, 40)
    # Disc on the right.
    d = math.hypot(x - 41.5, y - 25.5)
    if d <= 3:
        return white
    if d <= 8:
        return (120, 120, 200)
    return white


def write_glyph(path):
    width = height = 50
    stride = (width * 3 + 3) // 4 * 4
    pixels = b""
    for y in reversed(range(height)):
        row = b"".join(bytes(reversed(glyph_pixel(x, y))) for x in range(width))
        pixels += row + b"\0" * (stride - len(row))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    file_header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(pixels), 0, 0, 14 + 40)
    with open(path, "wb") as f:
        f.write(file_header + info + pixels)


# About picture: a reel of film before an evening sky.
def about_pixel(x, y):
    sky = lerp((250, 200, 120), (60, 80, 170), y / 99)
    d = math.hypot(x - 50, y - 52)
    if d <= 38:
        if d <= 6:
            return (230, 230, 230)
        for k in range(6):
            a = k * math.pi / 3
            if math.hypot(x - 50 - 22 * math.cos(a), y - 52 - 22 * math.sin(a)) <= 8:
                return sky
        return lerp((90, 90, 100), (40, 40, 50), d / 38)
    return sky


def write_about(path):
    with tempfile.TemporaryDirectory() as tmp:
        ppm = os.path.join(tmp, "about.ppm")
        with open(ppm, "wb") as f:
            f.write(b"P6\n100 100\n255\n")
            f.write(b"".join(bytes(about_pixel(x, y)) for y in range(100) for x in range(100)))
        data = subprocess.run(
            ["cjpeg", "-quality", "90", "-sample", "1x1,1x1,1x1", "-progressive", "-optimize", ppm],
            check=True, capture_output=True).stdout
    # cjpeg writes JFIF 1.01 without a density; stamp version 1.02 at 300 dpi.
    assert data[2:4] == b"\xff\xe0" and data[6:11] == b"JFIF\0"
    app0 = bytearray(data[:20])
    app0[11:18] = struct.pack(">BBBHH", 1, 2, 1, 300, 300)
    with open(path, "wb") as f:
        f.write(bytes(app0) + data[20:])


MANIFEST = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity type="win32" name="Vorlane.Vorlane.Vorlane" version="1.0.0.0" processorArchitecture="*"/>
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0" publicKeyToken="6595b64144ccf1df" language="*" processorArchitecture="*"/>
    </dependentAssembly>
  </dependency>
</assembly>
"""


def main():
    # Into another folder (same layout) to compare with the committed files.
    out = sys.argv[1] if len(sys.argv) > 1 else HERE
    os.makedirs(os.path.join(out, "icons"), exist_ok=True)
    write_icon(os.path.join(out, "vorlane.ico"))
    for size in ICON_SIZES:
        write_png(os.path.join(out, "icons", "vorlane-%d.png" % size), icon_rgba(size))
    write_svg(os.path.join(out, "icons", "vorlane.svg"))
    write_glyph(os.path.join(out, "convert-glyph.bmp"))
    write_about(os.path.join(out, "about.jpg"))
    with open(os.path.join(out, "vorlane.manifest"), "w", newline="\n") as f:
        f.write(MANIFEST)


if __name__ == "__main__":
    main()
