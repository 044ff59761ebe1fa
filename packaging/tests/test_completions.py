# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""Every installed program has a bash completion, installed where
bash-completion loads it from; in a real bash it offers every option the
program's usage text lists, and no option its manual page does not name."""

import gzip
import os
import re
import subprocess
import sys
import unittest

from installed import Install, OPTION, plain_text, usage_text

COMPLETIONS = os.path.join("share", "bash-completion", "completions")

# Asks the completion what it offers for "<program> -", as bash would on Tab.
OFFERED = r'''
source "$1"
fn=$(complete -p "$2" | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
[ -n "$fn" ] || { echo "no completion function for $2" >&2; exit 1; }
COMP_WORDS=("$2" -); COMP_CWORD=1; COMP_LINE="$2 -"; COMP_POINT=${#COMP_LINE}
"$fn" "$2" - "$2"
printf '%s\n' "${COMPREPLY[@]}"
'''


def required_options(usage):
    """The options a usage text lists, less a short form written on the line
    of its long form (argp's "-p, --port=port")."""
    found = set()
    for line in usage.splitlines():
        options = OPTION.findall(line)
        longs = [o for o in options if o.startswith("--")]
        found.update(longs if longs else options)
    return found - {"--no-such-option"}


class Completions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.install = Install()

    @classmethod
    def tearDownClass(cls):
        cls.install.cleanup()

    def offered(self, prog):
        script = self.install.path(COMPLETIONS, prog)
        r = subprocess.run(["bash", "--norc", "--noprofile", "-c", OFFERED, "bash", script, prog],
                           capture_output=True, text=True, timeout=20)
        self.assertEqual(r.returncode, 0, r.stderr)
        return {w.rstrip("=") for w in r.stdout.split()}

    def test_every_program_has_a_completion(self):
        programs = self.install.programs()
        completions = os.listdir(self.install.path(COMPLETIONS)) if programs else []
        self.assertEqual(sorted(completions), programs)

    def test_completion_offers_the_usage_options_and_only_options_of_the_page(self):
        for prog in self.install.programs():
            with self.subTest(program=prog):
                offered = self.offered(prog)
                self.assertTrue(offered, "nothing offered")
                self.assertIn("--version", offered)
                usage = usage_text(self.install.path("bin", prog), prog)
                if usage is not None:
                    self.assertEqual(sorted(required_options(usage) - offered), [],
                                     "usage options the completion does not offer")
                page = plain_text(gzip.open(self.install.path(
                    "share", "man", "man1", prog + ".1.gz"), "rt").read())
                unnamed = [opt for opt in sorted(offered)
                           if not re.search(rf"(?<![\w-]){re.escape(opt)}(?![\w-])", page)]
                self.assertEqual(unnamed, [], "offered, but the manual page does not name them")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
