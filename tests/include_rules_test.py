#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The include rules' checker on small trees of its own: each rule caught, and
what the rules allow let through."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import include_rules  # noqa: E402

# The tree that every case starts from: one header in each folder the rules name.
HEADERS = (
    "download/http/errors.h",
    "download/file_stream.h",
    "download/session.h",
    "text/typography.h",
    "convert/encoder.h",
    "app/form1.h",
    "posix/unique_fd.h",
    "tests/support/scratch.h",
)

# (file, its include line, the fault's words or None when allowed)
CASES = [
    ("download/http/chunked.cpp", '#include "download/http/errors.h"', None),
    ("download/http/chunked.cpp", '#include "errors.h"', None),
    ("download/http/chunked.cpp", '#include "posix/unique_fd.h"', None),
    ("download/http/chunked.cpp", '#include "download/session.h"', "includes download/session.h"),
    ("download/http/chunked.cpp", '#include "text/typography.h"', "includes text/typography.h"),
    ("download/http/chunked.cpp", '#include <download/session.h>', "includes download/session.h"),
    ("download/http/chunked.cpp", '#include "tests/support/scratch.h"', "includes tests/support"),
    ("download/http/tests/a_test.cpp", '#include "tests/support/scratch.h"', None),
    ("download/http/tests/a_test.cpp", '#include "download/file_stream.h"', None),
    ("download/http/tests/a_test.cpp", '#include "download/session.h"', "includes download/session.h"),
    ("download/session.cpp", '#include "text/typography.h"', None),
    ("text/quoted.cpp", '#include "text/typography.h"', None),
    ("text/quoted.cpp", '#  include "download/http/errors.h"', "includes download/http/errors.h"),
    ("text/quoted.cpp", '#include "convert/encoder.h"', "includes convert/encoder.h"),
    ("text/tests/quoted_test.cpp", '#include "tests/support/scratch.h"', None),
    ("tests/support/failures.h", '#include "download/http/errors.h"', "includes download/http/errors.h"),
    ("tests/support/failures.h", '#include "app/form1.h"', "includes app/form1.h"),
    ("tests/support/failures.h", '#include "tests/support/scratch.h"', None),
    ("convert/encoder.cpp", "#include <QString>", "Qt header <QString>"),
    ("download/session.cpp", "#include <QtCore/qglobal.h>", "Qt header <QtCore/qglobal.h>"),
    ("tests/support/x11.h", '#include "QWidget"', "Qt header"),
    ("bench/convert_bench.cpp", "#include <QApplication>", "Qt header"),
    ("app/form1.cpp", "#include <QWidget>", None),
    ("app/tests/form_test.cpp", "#include <QTest>", None),
    ("bench/download_bench.cpp", "#include <QApplication>", None),
    ("convert/encoder.cpp", "#include <queue>", None),
    ("text/quoted.cpp", "#include <string>", None),
]


class IncludeRules(unittest.TestCase):
    def test_cases(self):
        for path, line, fault in CASES:
            with self.subTest(path=path, line=line), tempfile.TemporaryDirectory() as root:
                for header in HEADERS:
                    os.makedirs(os.path.join(root, os.path.dirname(header)), exist_ok=True)
                    open(os.path.join(root, header), "w").close()
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as source:
                    source.write("#pragma once\n\n" + line + "\n")
                faults = list(include_rules.include_faults(root))
                if fault is None:
                    self.assertEqual(faults, [])
                else:
                    self.assertEqual(len(faults), 1, faults)
                    self.assertTrue(faults[0].startswith(path + ":3: "), faults[0])
                    self.assertIn(fault, faults[0])

    def test_build_trees_and_hidden_folders_are_not_read(self):
        with tempfile.TemporaryDirectory() as root:
            for folder in ("build/text", ".git/text"):
                os.makedirs(os.path.join(root, folder))
                with open(os.path.join(root, folder, "a.cpp"), "w") as source:
                    source.write("#include <QString>\n")
            open(os.path.join(root, "build", "CMakeCache.txt"), "w").close()
            self.assertEqual(list(include_rules.include_faults(root)), [])

    def test_map_names_every_product_file(self):
        with tempfile.TemporaryDirectory() as root:
            for path in ("download/http/chunked.cpp", "download/http/chunked.h", "text/typography.cpp",
                         "app/main.cpp", "posix/unique_fd.h", "convert/encoder.h", "convert/encoder.cpp", "download/tests/a_test.cpp",
                         "bench/run.cpp"):
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                open(os.path.join(root, path), "w").close()
            page = os.path.join(root, "architecture.md")
            with open(page, "w") as text:
                text.write("| `chunked.*` | bodies |\n`text/typography.cpp`, main.cpp and `convert/encoder.{h,cpp}`.\n")
            self.assertEqual(list(include_rules.map_faults(root, page)),
                             ["posix/unique_fd.h: not named in docs/architecture.md"])


if __name__ == "__main__":
    unittest.main()
