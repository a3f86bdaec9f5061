#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The licence line's checker on a small tree of its own: what it finds
missing, what it leaves alone, and that `add` mends exactly the files that
`check` names, after a "#!" line."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "spdx.py")
LINE = "SPDX-License-Identifier: GPL-3.0-or-later"

# path, content, whether check must name it.
TREE = [
    ("a/ok.cpp", f"// {LINE}\nint x;\n", False),
    ("a/bare.h", "#pragma once\n", True),
    ("a/late.cpp", f"int x;\n// {LINE}\n", True),
    ("a/wrong.cpp", "// SPDX-License-Identifier: MIT\n", True),
    ("tool.sh", f"#!/bin/sh\n# {LINE}\necho\n", False),
    ("tool2.sh", f"# {LINE}\n", False),
    ("run", "#!/bin/sh\necho\n", True),
    ("gen.py", '#!/usr/bin/python3\n"""Doc."""\n', True),
    ("CMakeLists.txt", "project(x)\n", True),
    ("man/x.1", f'.\\" {LINE}\n.TH X 1\n', False),
    ("man/y.1", ".TH Y 1\n", True),
    ("debian/rules", "#!/usr/bin/make -f\n%:\n", True),
    ("README.md", "# x\n", False),
    ("notes.txt", "words\n", False),
    ("fuzz/z/corpus/case", "#!binary\n", False),
    ("build/CMakeCache.txt", "", False),
    ("build/generated.cpp", "int y;\n", False),
]


class Checker(unittest.TestCase):
    def test_check_names_the_files_without_the_line_and_add_mends_them(self):
        with tempfile.TemporaryDirectory() as root:
            for path, content, _ in TREE:
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(content)
            run = lambda mode: subprocess.run([sys.executable, "-B", SCRIPT, mode, root],
                                              capture_output=True, text=True)
            first = run("check")
            self.assertEqual(first.returncode, 1)
            named = {line.split(":")[0] for line in first.stderr.splitlines() if ":1:" in line
                     or ":2:" in line}
            self.assertEqual(named, {p for p, _, lacking in TREE if lacking})

            self.assertEqual(run("add").returncode, 0)
            self.assertEqual(run("check").returncode, 0, run("check").stderr)
            with open(os.path.join(root, "gen.py")) as f:
                self.assertEqual(f.read().splitlines()[:2], ["#!/usr/bin/python3", f"# {LINE}"])
            with open(os.path.join(root, "man/y.1")) as f:
                self.assertEqual(f.readline(), f'.\\" {LINE}\n')
            with open(os.path.join(root, "a/ok.cpp")) as f:
                self.assertEqual(f.read(), f"// {LINE}\nint x;\n")


if __name__ == "__main__":
    unittest.main()
