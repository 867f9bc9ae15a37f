#!/usr/bin/env python3
"""Every quoted include names its header from the one include root, and a
file includes a header of a library only when the file's own target links
that library (directly, or through what a linked library passes on).

Usage: check_includes.py INCLUDE_MAP SOURCE_ROOT
INCLUDE_MAP is written at configure time by cmake/include_map.cmake.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
HEADER_SUFFIXES = (".h", ".hpp")
SOURCE_SUFFIXES = (".cpp", "_posix.cpp", "_win.cpp")
LIBRARY_FOLDERS = ()  # set in main: the folders of the shipped libraries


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
    """The targets a file belongs to: those that compile it or, for a
    header, its source; a header-only header of a library belongs to the
    libraries of its folder. Other header-only headers (the tests' fixtures)
    are no library's: what they include counts as included by each file
    that includes them."""
    owners = {t for t, i in targets.items() if path in i["sources"]}
    if owners or not path.endswith(HEADER_SUFFIXES):
        return owners
    stem = os.path.splitext(path)[0]
    for suffix in SOURCE_SUFFIXES:
        owners |= {t for t, i in targets.items() if stem + suffix in i["sources"]}
    if owners or not path.startswith(LIBRARY_FOLDERS):
        return owners
    folder = os.path.dirname(path)
    return {t for t, i in targets.items() if i["dir"] == folder}


def resolve(name, path, root):
    """The header a quoted include names, or None when it is not in the tree
    (generated, or a system header in quotes); "" when it is in the tree but
    not named from the include root."""
    header = os.path.normpath(os.path.join(root, name))
    if os.path.exists(header):
        return header
    beside = os.path.normpath(os.path.join(os.path.dirname(path), name))
    if os.path.exists(beside):
        return beside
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
    reach = closures(targets)
    global LIBRARY_FOLDERS
    LIBRARY_FOLDERS = tuple(os.path.join(root, d) + os.sep for d in ("brenvald", "platform"))
    # A library's own headers are checked as its files.
    library_headers = {}
    for top in LIBRARY_FOLDERS:
        for base, _, names in os.walk(top):
            for n in names:
                if n.endswith(HEADER_SUFFIXES):
                    h = os.path.join(base, n)
                    for o in owners_of(h, targets):
                        library_headers.setdefault(o, []).append(h)
    shared_headers = {h for hs in library_headers.values() for h in hs
                      if len(owners_of(h, targets)) > 1}
    problems = set()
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
    print(f"{len(targets)} targets checked, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
