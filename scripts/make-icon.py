#!/usr/bin/env python3
"""Draws the application icon of zarn_vpn and writes it as a Windows .ico file.

    python3 scripts/make-icon.py src/host/resources/zarn_vpn.ico
    python3 scripts/make-icon.py --png 48 zarn-vpn-48.png   (one square PNG, e.g. for the hicolor theme)

The icon is a rounded square in the window's background colour with the green "Z" of the
connected state. The sizes are the ones Windows asks for (16, 24, 32, 48 as bitmaps, 256 as PNG).
Only the standard library is used; the output is the same on every run.
"""
import struct
import sys
import zlib

BACKGROUND = (11, 26, 36)
MARK = (61, 219, 166)
SAMPLES = 4  # per side, for smooth edges


def inside_rounded_square(x, y, radius):
    """x, y in [0, 1]; a square with corners rounded by `radius`."""
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_z(x, y):
    """A bold Z in the middle of the unit square."""
    left, right, top, bottom, bar = 0.25, 0.75, 0.24, 0.76, 0.11
    if left <= x <= right and top <= y <= top + bar:
        return True
    if left <= x <= right and bottom - bar <= y <= bottom:
        return True
    if top + bar <= y <= bottom - bar:
        # The diagonal from the top bar's right end to the bottom bar's left end.
        half = 0.085
        t = (y - (top + bar)) / ((bottom - bar) - (top + bar))
        centre = (right - half) - t * ((right - half) - (left + half))
        return left <= x <= right and abs(x - centre) <= half
    return False


def draw(size):
    """Rows of (r, g, b, a) pixels, top row first."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            coverage = 0
            mark = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    if inside_rounded_square(x, y, 0.2):
                        coverage += 1
                        if inside_z(x, y):
                            mark += 1
            total = SAMPLES * SAMPLES
            alpha = round(255 * coverage / total)
            if coverage == 0:
                row.append((0, 0, 0, 0))
                continue
            share = mark / coverage
            colour = tuple(round(b + (m - b) * share) for b, m in zip(BACKGROUND, MARK))
            row.append(colour + (alpha,))
        rows.append(row)
    return rows


def bitmap(size):
    """A 32-bit DIB as icons store it: header with doubled height, BGRA bottom-up, AND mask."""
    rows = draw(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return header + pixels + bytes(mask)


def png(size):
    rows = draw(size)
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--png":
        with open(sys.argv[3], "wb") as out:
            out.write(png(int(sys.argv[2])))
        return
    if len(sys.argv) != 2:
        sys.exit("usage: make-icon.py OUTPUT.ico | make-icon.py --png SIZE OUTPUT.png")
    images = [(size, bitmap(size)) for size in (16, 24, 32, 48)] + [(256, png(256))]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, data in images:
        dimension = 0 if size == 256 else size  # 0 means 256
        entries += struct.pack("<BBBBHHII", dimension, dimension, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as out:
        out.write(directory + entries + b"".join(data for _, data in images))


if __name__ == "__main__":
    main()
