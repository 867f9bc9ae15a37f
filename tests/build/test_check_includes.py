#!/usr/bin/env python3
"""The include check catches each kind of break, in a small tree of its own:
a Windows-only source that this configure compiles nowhere, an include named
from beside the file, a header-only header reached through another library
of its folder, and a header that no library lists; a tree without a break
passes and gets its stamp.

Usage: test_check_includes.py CHECK_SCRIPT
"""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "check_includes.py")

# Two libraries of one folder (a compiled one and a header-only one), one of
# another folder, and a program that links the first alone.
GOOD_FILES = {
    "brenvald/common/files.h": "",
    "brenvald/common/files.cpp": '#include "brenvald/common/files.h"\n',
    "brenvald/common/openssl_ptr.h": "",
    "brenvald/core/engine.h": '#include "brenvald/common/files.h"\n',
    "brenvald/core/engine.cpp": '#include "brenvald/core/engine.h"\n',
    "brenvald/core/bridge_posix.cpp": '#include "brenvald/core/engine.h"\n',
    "brenvald/core/bridge_win.cpp": '#include "brenvald/common/files.h"\n',
    "platform/store.h": "",
    "platform/store.cpp": '#include "platform/store.h"\n',
}


def map_lines(root):
    d = lambda f: os.path.join(root, f)
    return "\n".join([
        f"common|{d('brenvald/common')}|{d('brenvald/common/files.cpp')}||",
        f"openssl_ptr|{d('brenvald/common')}|{d('brenvald/common/openssl_ptr.h')}||",
        f"platform|{d('platform')}|{d('platform/store.cpp')}||",
        f"core|{d('brenvald/core')}|{d('brenvald/core/engine.cpp')},"
        f"{d('brenvald/core/bridge_posix.cpp')}|common|common",
    ]) + "\n"


class IncludeCheck(unittest.TestCase):
    def run_check(self, changes, unlisted=()):
        """The check over GOOD_FILES with CHANGES; an UNLISTED header stays
        in the tree but leaves its library's sources."""
        with tempfile.TemporaryDirectory() as root:
            for name, text in dict(GOOD_FILES, **changes).items():
                os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
                with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                    f.write(text)
            lines = map_lines(root)
            for h in unlisted:
                lines = lines.replace(os.path.join(root, h), "")
            with open(os.path.join(root, "map.txt"), "w", encoding="utf-8") as f:
                f.write(lines)
            stamp = os.path.join(root, "stamp")
            run = subprocess.run([sys.executable, CHECK, os.path.join(root, "map.txt"), root, stamp],
                                 capture_output=True, text=True)
            return run.returncode, run.stdout, os.path.exists(stamp)

    def test_a_tree_without_a_break_passes(self):
        rc, out, stamped = self.run_check({})
        self.assertEqual((rc, out), (0, ""))
        self.assertTrue(stamped)

    def test_each_break_is_caught(self):
        cases = [
            # The Windows twin of a compiled source, in no target of this configure.
            ("windows-only source", {"brenvald/core/bridge_win.cpp": '#include "platform/store.h"\n'},
             (), 'brenvald/core/bridge_win.cpp (core): includes "platform/store.h" of platform'),
            ("named from beside", {"brenvald/core/engine.cpp": '#include "engine.h"\n'},
             (), 'brenvald/core/engine.cpp: "engine.h" is not named from the include root'),
            ("named from a folder below the root",
             {"brenvald/core/engine.cpp": '#include "common/files.h"\n'},
             (), '"common/files.h" is not named from the include root'),
            # core links common, not the header-only library beside it.
            ("header-only header of another library of the folder",
             {"brenvald/core/engine.cpp": '#include "brenvald/common/openssl_ptr.h"\n'},
             (), 'includes "brenvald/common/openssl_ptr.h" of openssl_ptr, which core does not link'),
            ("header of no library", {}, ("brenvald/common/openssl_ptr.h",),
             "brenvald/common/openssl_ptr.h: a header of no library"),
        ]
        for label, changes, unlisted, expected in cases:
            with self.subTest(label):
                rc, out, stamped = self.run_check(changes, unlisted)
                self.assertEqual(rc, 1, out)
                self.assertIn(expected, out)
                self.assertFalse(stamped)


if __name__ == "__main__":
    unittest.main()
