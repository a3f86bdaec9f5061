#!/usr/bin/python3
"""Draws Vorlane's pictures and writes its manifest, in the exact file formats
the program carries. Needs only Python 3 and cjpeg (libjpeg-turbo-progs).

Run from anywhere: python3 assets/make_assets.py
"""

import math
import os
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def lerp(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


# Icon: a blue rounded tile with a white play arrow; corners transparent.
def icon_pixels():
    """16 x 16 rows top to bottom of (r, g, b, opaque)."""
    rows = []
    for y in range(16):
        row = []
        for x in range(16):
            cx, cy = x + 0.5, y + 0.5
            # Rounded square: cut corners of radius 3.
            dx = max(3.0 - cx, 0.0, cx - 13.0)
            dy = max(3.0 - cy, 0.0, cy - 13.0)
            inside = dx * dx + dy * dy <= 9.0
            if not inside:
                row.append((0, 0, 0, False))
                continue
            # Play arrow from (5,4) to (5,12) to (12,8).
            in_arrow = 5 <= cx <= 12 and abs(cy - 8) <= (12 - cx) * 4 / 7
            if in_arrow:
                row.append((255, 255, 255, True))
            else:
                row.append(lerp((40, 110, 220), (10, 40, 120), y / 15) + (True,))
        rows.append(row)
    return rows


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
    write_icon(os.path.join(HERE, "vorlane.ico"))
    write_glyph(os.path.join(HERE, "convert-glyph.bmp"))
    write_about(os.path.join(HERE, "about.jpg"))
    with open(os.path.join(HERE, "vorlane.manifest"), "w", newline="\n") as f:
        f.write(MANIFEST)


if __name__ == "__main__":
    main()
