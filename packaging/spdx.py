#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The licence line at the top of every source file of the tree.

    spdx.py check ROOT   names each source file without it, and fails
    spdx.py add ROOT     writes it into those files (after a "#!" line)

The files are git's tracked ones when ROOT is a checkout, otherwise every
file under ROOT outside build trees (a source package's unpacked tree).
"""

import os
import subprocess
import sys

LICENCE = "SPDX-License-Identifier: GPL-3.0-or-later"

# How each kind of source file writes a comment line, by its name's ending.
COMMENTS = [
    ((".cpp", ".h", ".c", ".rc"), "// "),
    ((".py", ".sh", ".cmake", "CMakeLists.txt", "Makefile", ".desktop", "debian/rules"), "# "),
    ((".1",), '.\\" '),
]
# Files in these folders are data, whatever their names.
DATA_FOLDERS = ("debian/vorlane/", "debian/tmp/", "debian/.debhelper/")


def comment_of(path, first_line):
    if path.startswith(DATA_FOLDERS) or "/corpus/" in path:
        return None
    for endings, comment in COMMENTS:
        if path.endswith(endings):
            return comment
    # A script without an ending: its "#!" line says it is one.
    return "# " if first_line.startswith(b"#!") else None


def tracked_files(root):
    if os.path.exists(os.path.join(root, ".git")):
        listed = subprocess.run(["git", "-C", root, "ls-files", "-z"], check=True,
                                capture_output=True).stdout
        return [p for p in listed.decode().split("\0") if p]
    found = []
    for folder, subfolders, files in os.walk(root):
        # Build trees are recognised by their cache, whatever their name.
        subfolders[:] = [s for s in subfolders
                         if not os.path.exists(os.path.join(folder, s, "CMakeCache.txt"))
                         and not s.startswith(".")]
        found += [os.path.relpath(os.path.join(folder, f), root) for f in files]
    return sorted(found)


def lacking(root):
    """(path, comment, lines) of each source file whose licence line is missing."""
    out = []
    for path in tracked_files(root):
        full = os.path.join(root, path)
        if os.path.islink(full) or not os.path.isfile(full):
            continue
        with open(full, "rb") as f:
            lines = f.read().splitlines(keepends=True)
        comment = comment_of(path, lines[0] if lines else b"")
        if comment is None:
            continue
        head = 1 if lines and lines[0].startswith(b"#!") else 0
        want = (comment + LICENCE).encode()
        if len(lines) <= head or lines[head].rstrip(b"\r\n") != want:
            out.append((path, want, lines, head))
    return out


def main(argv):
    if len(argv) != 3 or argv[1] not in ("check", "add"):
        print(__doc__, file=sys.stderr)
        return 2
    root = argv[2]
    missing = lacking(root)
    if argv[1] == "add":
        for path, want, lines, head in missing:
            lines.insert(head, want + b"\n")
            with open(os.path.join(root, path), "wb") as f:
                f.write(b"".join(lines))
            print("added:", path)
        return 0
    for path, want, _, head in missing:
        print(f"{path}:{head + 1}: want the line '{want.decode()}'", file=sys.stderr)
    if missing:
        print(f"{len(missing)} source files lack the licence line; "
              f"packaging/spdx.py add {root} writes it", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
