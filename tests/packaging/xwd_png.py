#!/usr/bin/env python3
"""Converts an X window dump (xwd -root of a TrueColor screen, 24 or 32 bits per pixel) to PNG.

usage: xwd_png.py IN.xwd OUT.png
"""

import struct
import sys
import zlib


def main():
    data = open(sys.argv[1], "rb").read()
    fields = struct.unpack_from(">25I", data, 0)
    header_size, _, _, depth, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14], fields[15], fields[16]
    ncolors = fields[19]
    if bits_per_pixel not in (24, 32):
        sys.exit(f"{sys.argv[1]}: {bits_per_pixel} bits per pixel, only 24 and 32 are read")
    pixels = header_size + 12 * ncolors
    order = "little" if byte_order == 0 else "big"
    step = bits_per_pixel // 8

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        line = data[pixels + y * bytes_per_line:pixels + y * bytes_per_line + width * step]
        for x in range(0, width * step, step):
            p = int.from_bytes(line[x:x + step], order)
            rows += bytes(((p & red_mask) >> rs, (p & green_mask) >> gs, (p & blue_mask) >> bs))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    open(sys.argv[2], "wb").write(png)


if __name__ == "__main__":
    main()
