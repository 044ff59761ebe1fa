# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""Every installed program has a section-1 manual page and every installed page
a program; each page renders without a groff warning, has the sections a
reader looks for, and names every option its program's usage text lists.
The page sources are given on the command line."""

import gzip
import os
import re
import subprocess
import sys
import unittest

from installed import Install, OPTION, USAGE_ARGS, plain_text, usage_text

SOURCES = {os.path.basename(p): p for p in sys.argv[1:]}

REQUIRED_SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "EXAMPLES"]

class ManPages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.install = Install()

    @classmethod
    def tearDownClass(cls):
        cls.install.cleanup()

    def test_every_program_has_a_page_and_every_page_a_program(self):
        programs = self.install.programs()
        pages = [p[:-len(".1.gz")] for p in self.install.man_pages() if p.endswith(".1.gz")]
        self.assertEqual(sorted(self.install.man_pages()), [p + ".1.gz" for p in pages],
                         "pages must be installed as <program>.1.gz")
        self.assertEqual(pages, programs)

    def test_installed_pages_render_without_warnings(self):
        for page in self.install.man_pages():
            with self.subTest(page=page):
                roff = gzip.open(self.install.path("share", "man", "man1", page)).read()
                r = subprocess.run(["groff", "-man", "-ww", "-z"], input=roff,
                                   capture_output=True)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stderr.decode(errors="replace"), "")

    def test_page_sources_render_and_have_their_sections(self):
        for name, path in SOURCES.items():
            with self.subTest(page=name):
                r = subprocess.run(["groff", "-man", "-ww", "-z", path], capture_output=True,
                                   text=True)
                self.assertEqual(r.stderr, "")
                roff = open(path).read()
                prog = name[:-len(".1")]
                self.assertRegex(roff, rf'(?m)^\.TH "?{re.escape(prog.upper())}"? 1 ')
                self.assertRegex(plain_text(roff), rf"(?m)^{re.escape(prog)} - \S")
                headings = re.findall(r'(?m)^\.SH "?([^"\n]+)"?$', roff)
                for section in REQUIRED_SECTIONS:
                    self.assertIn(section, headings)

    def test_pages_name_every_option_of_the_usage_text(self):
        bindir = self.install.path("bin")
        checked = 0
        for prog in self.install.programs():
            if prog not in USAGE_ARGS:
                continue
            with self.subTest(program=prog):
                usage = usage_text(os.path.join(bindir, prog), prog)
                self.assertRegex(usage.lower(), "usage", "no usage text came out")
                page = plain_text(gzip.open(self.install.path(
                    "share", "man", "man1", prog + ".1.gz"), "rt").read())
                for opt in sorted(set(OPTION.findall(usage)) - {"--no-such-option"}):
                    self.assertRegex(page, rf"(?<![\w-]){re.escape(opt)}(?![\w-])",
                                     f"{prog}: the page does not mention {opt}")
                checked += 1
        if self.install.programs():
            self.assertGreater(checked, 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
