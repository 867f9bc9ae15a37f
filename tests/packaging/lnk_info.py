#!/usr/bin/env python3
"""Prints a Windows shortcut's (.lnk) target path and working folder, one a line.

The shell link format: a 76-byte header whose flags say which parts follow,
the item ID list, the link info (whose local base path is the target) and the
string data (name, relative path, working folder, ...).
"""

import struct
import sys

HAS_ID_LIST, HAS_LINK_INFO, HAS_NAME, HAS_RELATIVE_PATH, HAS_WORKING_DIR = 1, 2, 4, 8, 16
IS_UNICODE = 0x80


def main():
    data = open(sys.argv[1], "rb").read()
    if struct.unpack_from("<I", data, 0)[0] != 0x4C:
        sys.exit(f"{sys.argv[1]}: not a shortcut")
    flags = struct.unpack_from("<I", data, 20)[0]
    pos = 76
    if flags & HAS_ID_LIST:
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    target = ""
    if flags & HAS_LINK_INFO:
        size, header_size, info_flags, _, base_off = struct.unpack_from("<IIIII", data, pos)
        if info_flags & 1:
            if header_size >= 0x24:
                start = end = pos + struct.unpack_from("<I", data, pos + 28)[0]
                while data[end:end + 2] != b"\0\0":
                    end += 2
                target = data[start:end].decode("utf-16-le")
            else:
                end = data.index(b"\0", pos + base_off)
                target = data[pos + base_off:end].decode("mbcs" if sys.platform == "win32" else "latin-1")
        pos += size
    strings = []
    for flag in (HAS_NAME, HAS_RELATIVE_PATH, HAS_WORKING_DIR):
        if flags & flag:
            n = struct.unpack_from("<H", data, pos)[0]
            pos += 2
            if flags & IS_UNICODE:
                strings.append((flag, data[pos:pos + 2 * n].decode("utf-16-le")))
                pos += 2 * n
            else:
                strings.append((flag, data[pos:pos + n].decode("latin-1")))
                pos += n
    working = dict(strings).get(HAS_WORKING_DIR, "")
    print(target)
    print(working)


if __name__ == "__main__":
    main()
