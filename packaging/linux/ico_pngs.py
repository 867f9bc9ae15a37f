#!/usr/bin/env python3
"""Writes the PNG entries of an .ico file as OUT/<n>x<n>/apps/brenvald.png.

usage: ico_pngs.py ICON OUT SIZE...  (each SIZE must be an entry of ICON)
"""

import pathlib
import struct
import sys


def main():
    icon, out, sizes = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3:]
    data = icon.read_bytes()
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    if kind != 1:
        sys.exit(f"{icon}: not an icon file")
    entries = {}
    for i in range(count):
        w, h, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        image = data[offset:offset + size]
        if image.startswith(b"\x89PNG\r\n\x1a\n"):
            entries[w or 256] = image
    for s in sizes:
        if int(s) not in entries:
            sys.exit(f"{icon}: no {s}x{s} PNG entry")
        target = out / f"{s}x{s}" / "apps" / "brenvald.png"
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(entries[int(s)])


if __name__ == "__main__":
    main()
