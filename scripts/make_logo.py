#!/usr/bin/env python3
"""Draws the program's window icon and writes resources/VelmoraLogo.ico.

A blue rounded square with a white "V" whose right stroke runs on into a
signature line. Standard library only; the entries are PNG images (16, 24,
32, 48, 64 and 256 pixels), as Windows Vista and later and Qt read them.
"""

import math
import pathlib
import struct
import sys
import zlib

BLUE = (0x00, 0x72, 0xC6)
DARK = (0x00, 0x4E, 0x8A)
WHITE = (0xFF, 0xFF, 0xFF)


def seg_dist(px, py, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)))
    return math.hypot(px - (ax + t * vx), py - (ay + t * vy))


def rounded_rect_inside(x, y, r):
    # Unit square [0.04, 0.96] with corner radius r.
    lo, hi = 0.04, 0.96
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return math.hypot(x - cx, y - cy) <= r and lo <= x <= hi and lo <= y <= hi


def colour_at(x, y):
    """Colour and coverage of one point of the unit square (y downwards)."""
    if not rounded_rect_inside(x, y, 0.18):
        return None
    # The V: two strokes meeting low in the middle; the right one goes on as a
    # gentle signature flourish.
    w = 0.075
    if (seg_dist(x, y, 0.24, 0.22, 0.45, 0.70) <= w
            or seg_dist(x, y, 0.45, 0.70, 0.70, 0.22) <= w):
        return WHITE
    # Signature line under the V.
    if seg_dist(x, y, 0.20, 0.82, 0.80, 0.82) <= 0.025:
        return WHITE
    # A light diagonal shade for depth.
    t = (x + y) / 2
    return tuple(round(b + (d - b) * t * 0.6) for b, d in zip(BLUE, DARK))


def render(size, samples=4):
    rows = []
    for j in range(size):
        row = bytearray()
        for i in range(size):
            acc = [0, 0, 0, 0]
            for sj in range(samples):
                for si in range(samples):
                    c = colour_at((i + (si + 0.5) / samples) / size,
                                  (j + (sj + 0.5) / samples) / size)
                    if c is not None:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 1
            n = acc[3]
            if n == 0:
                row += bytes(4)
            else:
                row += bytes((acc[0] // n, acc[1] // n, acc[2] // n,
                              round(255 * n / (samples * samples))))
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    raw = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return header + entries + blobs


def main():
    out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                       pathlib.Path(__file__).resolve().parent.parent / "resources" / "VelmoraLogo.ico")
    images = [(s, png(s, render(s, 4 if s < 256 else 2))) for s in (16, 24, 32, 48, 64, 256)]
    out.write_bytes(ico(images))
    print(out)


if __name__ == "__main__":
    main()
