# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""The examples of the user pages run as written, against the build
installed into a scratch prefix. In a page, an indented code block after
the comment line

    <!-- example -->            is run with bash (stopping at the first failure),
    <!-- example: NAME -->      is written to the file NAME instead,
    <!-- output -->             is what the example before it prints.

Each page runs in a scratch folder of its own, its examples in order. Paths
the packages install to are mapped to the scratch prefix."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

from installed import Install

SOURCE_DIR = os.environ["SOURCE_DIR"]
DOC_DIR = os.path.join(SOURCE_DIR, "doc")
MARKER = re.compile(r"^<!-- (example(?:: (\S+))?|output) -->\n\n((?:(?:    .*)?\n)+)", re.M)


def blocks(page):
    """(kind, file name or None, text) for every marked block of a page."""
    with open(page) as f:
        text = f.read()
    for m in MARKER.finditer(text):
        body = "\n".join(l[4:] for l in m.group(3).rstrip("\n").split("\n")) + "\n"
        kind = "output" if m.group(1) == "output" else "file" if m.group(2) else "run"
        yield kind, m.group(2), body


class DocExamples(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.install = Install()
        p = cls.install.prefix
        libdir = os.path.join(p, "lib", "x86_64-linux-gnu")
        cls.env = dict(os.environ,
                       PATH=os.path.join(p, "bin") + ":" + os.environ["PATH"],
                       LD_LIBRARY_PATH=libdir,
                       PKG_CONFIG_PATH=os.path.join(libdir, "pkgconfig"),
                       CMAKE_PREFIX_PATH=p,
                       CPATH=os.path.join(p, "include"),
                       LV2_PATH=os.path.join(p, "lib", "lv2"))
        cls.paths = [("/usr/lib/pd/extra/sillage", os.path.join(p, "lib", "pd", "extra", "sillage")),
                     ("/usr/lib/sillage/", os.path.join(p, "lib", "sillage") + "/"),
                     ("/usr/share/doc/sillage-tools/", os.path.join(p, "share", "doc", "sillage") + "/")]

    @classmethod
    def tearDownClass(cls):
        cls.install.cleanup()

    def localize(self, text):
        for packaged, here in self.paths:
            text = text.replace(packaged, here)
        return text

    def test_examples_run_as_written(self):
        pages = sorted(f for f in os.listdir(DOC_DIR) if f.endswith(".md"))
        ran = 0
        for page in pages:
            with self.subTest(page=page), tempfile.TemporaryDirectory(prefix="doc-example-") as work:
                last = None
                for kind, name, body in blocks(os.path.join(DOC_DIR, page)):
                    if kind == "file":
                        with open(os.path.join(work, name), "w") as f:
                            f.write(body)
                    elif kind == "run":
                        last = subprocess.run(["bash", "-e", "-c", self.localize(body)], cwd=work,
                                              env=self.env, capture_output=True, text=True,
                                              timeout=120, stdin=subprocess.DEVNULL)
                        self.assertEqual(last.returncode, 0,
                                         f"{page}: this example failed:\n{body}\n{last.stdout}{last.stderr}")
                        ran += 1
                    else:
                        self.assertIsNotNone(last, f"{page}: output without an example before it")
                        self.assertEqual(last.stdout, body, f"{page}: the example printed otherwise")
        self.assertGreater(ran, 0, "no marked example found")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
