#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The tree's layering, checked from its #include lines; and the map page.

    include_rules.py ROOT includes   every include obeys the rules below
    include_rules.py ROOT map        docs/architecture.md names every product file

Prints one line per fault, "path:line: ...", and exits 1 when there is any;
the map check exits 77 (skipped) while the page does not exist.
"""

import os
import re
import sys

SOURCE = re.compile(r"\.(h|hh|hpp|c|cc|cpp|cxx|inc)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT = re.compile(r"^Qt?[A-Z]|^Qt\w*/")

# Which of our folders a file may include, by the folder it sits in; the
# longest matching prefix wins. posix/ lies below everything. A folder not
# listed may include any of ours.
MAY_INCLUDE = {
    "download/http/": ("download/http/", "posix/"),
    # The client's tests also write into the download's file stream.
    "download/http/tests/": ("download/http/", "download/file_stream.h", "tests/support/", "posix/"),
    "text/": ("text/", "posix/"),
    "text/tests/": ("text/", "tests/support/", "posix/"),
    "tests/support/": ("tests/support/", "posix/"),
}

# Qt stays in the window; the bench's rows that time a real window use it too.
QT_ALLOWED = (
    "app/",
    "bench/bare_window.cpp",
    "bench/download_bench.cpp",
    "bench/memory_bench.cpp",
    "bench/text_window.cpp",
)

# What docs/architecture.md must name: product code, outside its tests.
PRODUCT = ("app/", "convert/", "download/", "text/", "posix/")


def sources(root):
    for folder, dirs, files in os.walk(root):
        # Hidden folders and build trees are not the tree's own code.
        dirs[:] = sorted(
            d for d in dirs
            if not d.startswith(".") and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt"))
        )
        for name in sorted(files):
            if SOURCE.search(name):
                yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def ours(root, path, quote, target):
    """The include's path from the root when it is one of our files, else None."""
    root = os.path.abspath(root)
    candidates = [target]
    if quote == '"':
        candidates.insert(0, os.path.join(os.path.dirname(path), target))
    for candidate in candidates:
        full = os.path.normpath(os.path.join(root, candidate))
        if os.path.isfile(full) and full.startswith(root + os.sep):
            return os.path.relpath(full, root).replace(os.sep, "/")
    return None


def rule_for(path):
    best = None
    for prefix in MAY_INCLUDE:
        if path.startswith(prefix) and (best is None or len(prefix) > len(best)):
            best = prefix
    return best


def include_faults(root):
    for path in sources(root):
        rule = rule_for(path)
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                quote, target = match.groups()
                where = f"{path}:{number}:"
                if QT.match(target) and not path.startswith(QT_ALLOWED):
                    yield f"{where} Qt header <{target}> outside app/"
                    continue
                included = ours(root, path, quote, target)
                if included is None or rule is None:
                    continue
                if not included.startswith(MAY_INCLUDE[rule]):
                    allowed = ", ".join(MAY_INCLUDE[rule])
                    yield f"{where} includes {included}; files under {rule} may include only {allowed}"


def map_faults(root, page):
    with open(page, encoding="utf-8") as text:
        words = set(re.findall(r"[\w./*{},-]+", text.read()))
    # A file counts as named by its path, its file name, its stem with ".*"
    # (as a table of a folder gives "chunked.*") or with its endings in braces
    # ("chunked.{h,cpp}").
    named = set()
    for word in words:
        word = word.strip(".,")
        braces = re.fullmatch(r"(.*)\{([^{}]*)\}", word)
        for form in [braces.group(1) + e for e in braces.group(2).split(",")] if braces else [word]:
            named.add(form)
            named.add(form.rsplit("/", 1)[-1])
    for path in sources(root):
        if not path.startswith(PRODUCT) or "/tests/" in path:
            continue
        name = path.rsplit("/", 1)[-1]
        stem = name.rsplit(".", 1)[0]
        if not {path, name, stem + ".*"} & named:
            yield f"{path}: not named in docs/architecture.md"


def main(argv):
    if len(argv) != 3 or argv[2] not in ("includes", "map"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = argv[1]
    if argv[2] == "includes":
        faults = list(include_faults(root))
    else:
        page = os.path.join(root, "docs", "architecture.md")
        if not os.path.isfile(page):
            print("docs/architecture.md does not exist yet: the map check is skipped")
            return 77
        faults = list(map_faults(root, page))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
