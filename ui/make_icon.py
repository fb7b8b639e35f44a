#!/usr/bin/env python3
"""Draws tlb7.ico, the updater's icon 128: an arrow pointing down into a flash
chip on a teal tile, at 32x32 and 16x16, 32-bit colour with alpha.

Run it again only to change the picture; the build uses the committed file.
    python3 ui/make_icon.py ui/tlb7.ico
"""
import struct
import sys

TEAL = (31, 111, 139)
WHITE = (255, 255, 255)
AMBER = (255, 190, 80)
SAMPLES = 4  # per axis and pixel: 16 samples smooth the edges


def in_rounded_rect(u, v, left, top, right, bottom, radius):
    if not (left <= u <= right and top <= v <= bottom):
        return False
    cu = min(max(u, left + radius), right - radius)
    cv = min(max(v, top + radius), bottom - radius)
    return (u - cu) ** 2 + (v - cv) ** 2 <= radius ** 2


def in_triangle(u, v, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (v - p[1]) - (q[1] - p[1]) * (u - p[0])
    s1, s2, s3 = side(a, b), side(b, c), side(c, a)
    return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)


def colour_at(u, v):
    """Colour of the picture at (u, v) in the unit square, None outside."""
    if not in_rounded_rect(u, v, 0.03, 0.03, 0.97, 0.97, 0.2):
        return None
    if 0.42 <= u <= 0.58 and 0.14 <= v <= 0.48:
        return WHITE
    if in_triangle(u, v, (0.22, 0.44), (0.78, 0.44), (0.5, 0.72)):
        return WHITE
    if 0.2 <= u <= 0.8 and 0.78 <= v <= 0.87:
        return AMBER
    return TEAL


def render(size):
    """Rows top to bottom of (b, g, r, a) pixels."""
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            acc = [0, 0, 0]
            covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at((x + (sx + 0.5) / SAMPLES) / size, (y + (sy + 0.5) / SAMPLES) / size)
                    if c is not None:
                        covered += 1
                        for i in range(3):
                            acc[i] += c[i]
            if covered == 0:
                row.append((0, 0, 0, 0))
            else:
                r, g, b = (round(a / covered) for a in acc)
                row.append((b, g, r, round(255 * covered / SAMPLES ** 2)))
        rows.append(row)
    return rows


def dib(size):
    """One icon image: BITMAPINFOHEADER, XOR bitmap (bottom-up BGRA), AND mask."""
    rows = render(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = b"".join(bytes(c for px in row for c in px) for row in reversed(rows))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, px in enumerate(row):
            if px[3] == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return header + xor + bytes(mask)


def icon_file(sizes):
    images = [dib(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUTPUT.ico")
    with open(sys.argv[1], "wb") as f:
        f.write(icon_file([32, 16]))


if __name__ == "__main__":
    main()
