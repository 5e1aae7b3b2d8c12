#!/usr/bin/env python3
"""Draws the program's icon and writes it as an ICO container.

    python3 src/icon/make_icon.py src/velmora.ico
    python3 src/icon/make_icon.py --check src/velmora.ico   # the asset is up to date
    python3 src/icon/make_icon.py --installer WELCOME.bmp HEADER.bmp


Four images, 256, 48, 32 and 16 pixels square, every pixel opaque: the three small ones
as uncompressed 32-bit bitmap entries, the 256-pixel one as a PNG entry (which Windows
takes for that size since Vista), a few kilobytes where its bitmap took 270 KiB of the
program: the black letters I and P between two light-blue arrows that
chase each other round a circle, on white. Shapes are described in unit coordinates and
rendered with supersampling; the small sizes get heavier strokes so they stay legible.
The output depends on nothing but this script (and zlib's level-9 deflate), byte for byte.

--installer draws the installer's pictures from the same artwork, as the 24-bit bitmaps
its wizard shows: the welcome and finish pages' side picture (164x314, the icon large on
white above a band of the arrows' blue) and the other pages' header picture (150x57, the
icon at the right).
"""

import math
import struct
import sys
import zlib

WHITE = (255, 255, 255)
BLACK = (0, 0, 0)
BLUE = (66, 165, 245)  # a light, clear blue that still reads against white

SIZES = (256, 48, 32, 16)

# Per size: ring radius and stroke, letter height and stroke, the P's bowl as a share of
# the letter height, supersampling.
STYLE = {
    256: dict(radius=0.395, ring=0.075, height=0.40, stroke=0.085, bowl=0.58, samples=4),
    48: dict(radius=0.400, ring=0.085, height=0.42, stroke=0.085, bowl=0.60, samples=6),
    32: dict(radius=0.405, ring=0.095, height=0.44, stroke=0.094, bowl=0.64, samples=8),
    16: dict(radius=0.420, ring=0.120, height=0.50, stroke=0.125, bowl=0.70, samples=8),
}

# The two arrows: each runs clockwise from `start` to `end` (degrees, clockwise from
# twelve o'clock) and ends in a head whose tip lies `head` degrees further on.
ARROWS = ((28.0, 150.0), (208.0, 330.0))
HEAD_ANGLE = 30.0


def polar(cx, cy, r, deg):
    a = math.radians(deg)
    return cx + r * math.sin(a), cy - r * math.cos(a)


def in_triangle(p, a, b, c):
    def side(p1, p2, p3):
        return (p1[0] - p3[0]) * (p2[1] - p3[1]) - (p2[0] - p3[0]) * (p1[1] - p3[1])

    d1, d2, d3 = side(p, a, b), side(p, b, c), side(p, c, a)
    negative = d1 < 0 or d2 < 0 or d3 < 0
    positive = d1 > 0 or d2 > 0 or d3 > 0
    return not (negative and positive)


class Artwork:
    def __init__(self, size, style):
        self.r = style["radius"]
        self.w = style["ring"]
        h = style["height"]
        # The letters' straight edges fall on pixel boundaries, so that the stems stay
        # sharp at the small sizes.
        def snap(v):
            return round(v * size) / size

        t = max(1, round(style["stroke"] * size)) / size
        self.t = t
        # Letter box: I, a gap, then P whose bowl is a D shape on the upper part.
        bowl_h = snap(style["bowl"] * h)
        bowl_r = bowl_h / 2
        gap = max(1, round(0.9 * t * size)) / size
        neck = snap(0.12 * h)
        p_width = t + neck + bowl_r
        total = t + gap + p_width
        left = snap(0.5 - total / 2)
        self.top = snap(0.5 - h / 2)
        self.bottom = self.top + snap(h)
        self.i_x = (left, left + t)
        self.p_x = left + t + gap
        self.bowl_cx = self.p_x + t + neck
        self.bowl_cy = self.top + bowl_r
        self.bowl_r = bowl_r
        self.bowl_bottom = self.top + bowl_h
        self.heads = []
        for _, end in ARROWS:
            tip = polar(0.5, 0.5, self.r, end + HEAD_ANGLE)
            half = 1.05 * self.w
            inner = polar(0.5, 0.5, self.r - half, end)
            outer = polar(0.5, 0.5, self.r + half, end)
            self.heads.append((tip, inner, outer))

    def letters(self, x, y):
        if y < self.top or y > self.bottom:
            return False
        if self.i_x[0] <= x <= self.i_x[1]:
            return True
        t = self.t
        if self.p_x <= x <= self.p_x + t:
            return True
        if y > self.bowl_bottom:
            return False
        # The bowl: a straight part from the stem to the centre of the curve, then a
        # half ring; hollow inside by one stroke.
        if x <= self.bowl_cx:
            if x < self.p_x:
                return False
            return y <= self.top + t or y >= self.bowl_bottom - t
        d = math.hypot(x - self.bowl_cx, y - self.bowl_cy)
        return self.bowl_r - t <= d <= self.bowl_r

    def ring(self, x, y):
        d = math.hypot(x - 0.5, y - 0.5)
        if abs(d - self.r) <= self.w / 2:
            deg = math.degrees(math.atan2(x - 0.5, 0.5 - y)) % 360.0
            for start, end in ARROWS:
                if start <= deg <= end:
                    return True
        p = (x, y)
        return any(in_triangle(p, *head) for head in self.heads)

    def colour(self, x, y):
        if self.letters(x, y):
            return BLACK
        if self.ring(x, y):
            return BLUE
        return WHITE


def render(size, style=None):
    style = style or STYLE[size]
    art = Artwork(size, style)
    n = style["samples"]
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0]
            for sy in range(n):
                for sx in range(n):
                    c = art.colour((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    acc[0] += c[0]
                    acc[1] += c[1]
                    acc[2] += c[2]
            k = n * n
            row.append(tuple((v + k // 2) // k for v in acc))
        rows.append(row)
    return rows


def bitmap_entry(size, rows):
    """A BITMAPINFOHEADER, bottom-up BGRA pixels (alpha 255) and an all-clear AND mask."""
    mask_stride = ((size + 31) // 32) * 4
    pixels = bytearray()
    for row in reversed(rows):
        for r, g, b in row:
            pixels += bytes((b, g, r, 255))
    mask = bytes(mask_stride * size)
    header = struct.pack(
        "<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0
    )
    return header + bytes(pixels) + mask


def png_entry(size, rows):
    """A PNG file of the rows: 8-bit RGBA, opaque, no filter, one IDAT, no other chunk."""

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = bytearray()
    for row in rows:
        raw.append(0)
        for r, g, b in row:
            raw += bytes((r, g, b, 255))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def entry(size, rows):
    return png_entry(size, rows) if size == 256 else bitmap_entry(size, rows)


def ico(images):
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size == 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    return bytes(out)


WELCOME = (164, 314)
HEADER = (150, 57)


def canvas(width, height, colour=WHITE):
    return [[colour] * width for _ in range(height)]


def paste(target, rows, left, top):
    for y, row in enumerate(rows):
        target[top + y][left : left + len(row)] = row


def bmp(rows):
    """A 24-bit bottom-up BMP file of the rows of (r, g, b) pixels."""
    height, width = len(rows), len(rows[0])
    stride = (3 * width + 3) // 4 * 4
    pixels = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        pixels += line + bytes(stride - len(line))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return header + info + bytes(pixels)


def installer_pictures():
    width, height = WELCOME
    welcome = canvas(width, height)
    size = 128
    paste(welcome, render(size, STYLE[256]), (width - size) // 2, 72)
    band = 6
    paste(welcome, [[BLUE] * width for _ in range(band)], 0, height - 40)
    width, height = HEADER
    header = canvas(width, height)
    size = 48
    paste(header, render(size), width - size - 4, (height - size) // 2)
    return bmp(welcome), bmp(header)


def main(argv):
    if len(argv) == 4 and argv[1] == "--installer":
        for path, data in zip(argv[2:], installer_pictures()):
            with open(path, "wb") as f:
                f.write(data)
        return 0
    check = len(argv) == 3 and argv[1] == "--check"
    if len(argv) != 2 and not check:
        sys.stderr.write(
            "usage: make_icon.py OUTPUT.ico | make_icon.py --check ICON.ico"
            " | make_icon.py --installer WELCOME.bmp HEADER.bmp\n"
        )
        return 2
    images = [(size, entry(size, render(size))) for size in SIZES]
    data = ico(images)
    if check:
        with open(argv[2], "rb") as f:
            same = f.read() == data
        if not same:
            sys.stderr.write(f"{argv[2]} is not what this script draws: run it again\n")
        return 0 if same else 1
    with open(argv[1], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
