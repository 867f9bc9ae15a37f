#!/usr/bin/env python3
"""Every quoted include names its header from the one include root, and a
file includes a header of a library only when the file's own target links
that library (directly, or through what a linked library passes on).

A header-only header of a library folder belongs to the library that lists
it among its sources (never to every library of its folder), and one that no
library lists is a problem of its own. A platform's source that this
configure compiles nowhere (a *_win.cpp on Linux, a *_posix.cpp under MinGW)
is checked as a file of the target that compiles its other platform's twin.

Usage: check_includes.py INCLUDE_MAP SOURCE_ROOT [STAMP]
INCLUDE_MAP is written at configure time by cmake/include_map.cmake. STAMP,
when given, is touched when no problem is found (the build's check target).
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
HEADER_SUFFIXES = (".h", ".hpp")
SOURCE_SUFFIXES = (".cpp", "_posix.cpp", "_win.cpp")
PLATFORM_SUFFIXES = ("_posix.cpp", "_win.cpp")
LIBRARY_FOLDERS = ()  # set in main: the folders of the shipped libraries
SKIPPED_FOLDERS = {".git", "node_modules"}


def read_map(path):
    targets = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            name, folder, sources, direct, iface = line.split("|")
            split = lambda s: [x for x in s.split(",") if x]
            targets[name] = {
                "dir": os.path.normpath(folder),
                "sources": {os.path.normpath(s) for s in split(sources)},
                "direct": split(direct),
                "iface": split(iface),
            }
    return targets


def closures(targets):
    passed_on = {}

    def passes(t, seen):
        if t in passed_on:
            return passed_on[t]
        result = {t}
        for i in targets.get(t, {}).get("iface", []):
            if i not in seen:
                result |= passes(i, seen | {i})
        passed_on[t] = result
        return result

    out = {}
    for t, info in targets.items():
        reach = {t}
        for d in info["direct"]:
            reach |= passes(d, {d})
        out[t] = reach
    return out


def owners_of(path, targets):
    """The targets a file belongs to: those that compile or list it or, for
    a header, its source. A header-only header outside the library folders
    (the tests' fixtures) is no library's: what it includes counts as
    included by each file that includes it."""
    owners = {t for t, i in targets.items() if path in i["sources"]}
    if owners or not path.endswith(HEADER_SUFFIXES):
        return owners
    stem = os.path.splitext(path)[0]
    for suffix in SOURCE_SUFFIXES:
        owners |= {t for t, i in targets.items() if stem + suffix in i["sources"]}
    return owners


def adopt_other_platform(targets, root):
    """Gives each platform source that no target compiles here to the
    targets that compile its twin of the other platform (or its common
    part), so that its includes are checked against their links."""
    compiled = {s for i in targets.values() for s in i["sources"]}
    for base, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if d not in SKIPPED_FOLDERS and
                   not os.path.exists(os.path.join(base, d, "CMakeCache.txt"))]
        for n in names:
            path = os.path.join(base, n)
            suffix = next((x for x in PLATFORM_SUFFIXES if n.endswith(x)), None)
            if suffix is None or path in compiled:
                continue
            stem = path[: -len(suffix)]
            twins = {stem + x for x in SOURCE_SUFFIXES} - {path}
            for t, i in targets.items():
                if twins & i["sources"]:
                    i["sources"].add(path)


def resolve(name, path, root):
    """The header a quoted include names, or None when it is not in the tree
    (generated, or a system header in quotes); "" when it is in the tree but
    not named from the include root."""
    header = os.path.normpath(os.path.join(root, name))
    if os.path.exists(header):
        return header
    # Found beside the including file, or below a folder of the root: named
    # from somewhere else than the root.
    if os.path.exists(os.path.join(os.path.dirname(path), name)):
        return ""
    for d in os.listdir(root):
        if os.path.isdir(os.path.join(root, d)) and os.path.exists(os.path.join(root, d, name)):
            return ""
    return None


def includes_of(path, root, cache={}):
    if path not in cache:
        with open(path, encoding="utf-8", errors="replace") as f:
            cache[path] = [(n, resolve(n, path, root)) for n in INCLUDE.findall(f.read())]
    return cache[path]


def main():
    targets = read_map(sys.argv[1])
    root = os.path.normpath(sys.argv[2])
    adopt_other_platform(targets, root)
    reach = closures(targets)
    global LIBRARY_FOLDERS
    LIBRARY_FOLDERS = tuple(os.path.join(root, d) + os.sep for d in ("brenvald", "platform"))
    # A library's own headers are checked as its files.
    library_headers = {}
    problems = set()
    for top in LIBRARY_FOLDERS:
        for base, _, names in os.walk(top):
            for n in names:
                if n.endswith(HEADER_SUFFIXES):
                    h = os.path.join(base, n)
                    owners = owners_of(h, targets)
                    if not owners:
                        problems.add(f"{os.path.relpath(h, root)}: a header of no library "
                                     "(list it among its library's sources)")
                    for o in owners:
                        library_headers.setdefault(o, []).append(h)
    shared_headers = {h for hs in library_headers.values() for h in hs
                      if len(owners_of(h, targets)) > 1}
    for target, info in sorted(targets.items()):
        # Each source, and every header-only header it reaches, checked
        # against this target's links.
        pending = sorted(s for s in info["sources"] if s.startswith(root + os.sep))
        pending += library_headers.get(target, [])
        seen = set(pending)
        while pending:
            path = pending.pop()
            rel = os.path.relpath(path, root)
            for name, header in includes_of(path, root):
                if header is None:
                    continue
                if header == "":
                    problems.add(f"{rel}: \"{name}\" is not named from the include root")
                    continue
                owners = owners_of(header, targets)
                if not owners:
                    if header not in seen:
                        seen.add(header)
                        pending.append(header)
                elif not owners & reach[target] and not (
                        path in shared_headers and
                        any(owners & reach[o] for o in owners_of(path, targets))):
                    # A header-only header that its folder's libraries share
                    # needs only one of them to link what it includes.
                    problems.add(f"{rel} ({target}): includes \"{name}\" of "
                                 f"{', '.join(sorted(owners))}, which {target} does not link")
    for p in sorted(problems):
        print(p)
    if problems or len(sys.argv) <= 3:
        print(f"{len(targets)} targets checked, {len(problems)} problems")
    if problems:
        return 1
    if len(sys.argv) > 3:
        with open(sys.argv[3], "w", encoding="utf-8") as f:
            f.write("no problems\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
