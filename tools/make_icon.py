#!/usr/bin/env python3
"""Draws the update utility's icon: a blue disc with a white arrow pointing down into
a tray. Writes a Windows .ico with 16, 32 and 48 pixel images (32-bit, alpha).

    python3 tools/make_icon.py src/window/res/Zendral.ico
"""
import struct
import sys

SIZES = (16, 32, 48)
SUPERSAMPLE = 4
BLUE = (0x1F, 0x6F, 0xC8)
DARK = (0x12, 0x45, 0x85)
WHITE = (0xFF, 0xFF, 0xFF)


def shape_at(x, y):
    """Colour of the point (x, y) in the unit square, or None outside the icon."""
    dx, dy = x - 0.5, y - 0.5
    r2 = dx * dx + dy * dy
    if r2 > 0.48 ** 2:
        return None
    if r2 > 0.43 ** 2:
        return DARK
    # Arrow: a shaft and a head pointing down, above a tray.
    if 0.42 <= x <= 0.58 and 0.18 <= y <= 0.50:
        return WHITE
    if 0.50 <= y <= 0.70 and abs(dx) <= (0.70 - y) * 1.1:
        return WHITE
    if 0.74 <= y <= 0.80 and 0.26 <= x <= 0.74:
        return WHITE
    return BLUE


def render(size):
    """Rows of (b, g, r, a), top row first."""
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(n):
                for sx in range(n):
                    c = shape_at((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    if c:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            if hits:
                r, g, b = (acc[i] // hits for i in range(3))
                row.append((b, g, r, 255 * hits // (n * n)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def icon_image(size):
    rows = render(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes(c for px in row for c in px) for row in reversed(rows))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, px in enumerate(row):
            if px[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def main(path):
    images = [icon_image(s) for s in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "Zendral.ico")
