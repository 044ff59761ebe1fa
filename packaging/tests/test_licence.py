# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""Every file of the tree says who holds its copyright and that it is under the
MIT licence, in the form `reuse lint` reads. When a file lacks it, the failure
lists each such file with the two lines to put at its top."""

import os
import re
import shutil
import subprocess
import sys
import unittest

SOURCE_DIR = os.environ["SOURCE_DIR"]

# REUSE-IgnoreStart
HEADER = ["SPDX-FileCopyrightText: The sillage developers",
          "SPDX-License-Identifier: MIT"]
# REUSE-IgnoreEnd

# The comment syntax each kind of file takes, by suffix or by name.
COMMENTS = {
    (".cpp", ".h", ".c", ".S"): "// {}",
    (".map",): "/* {} */",
    (".1",): '.\\" {}',
    (".md",): "<!-- {} -->",
    (".py", ".sh", ".txt", ".in", ".cmake", ".gitignore", "run", "triggers"): "# {}",
}


def header_for(path):
    """The lines to add to `path`, or where to put them if it takes none."""
    if path.endswith(".pd"):
        # Pd rewrites a comment box on saving with a ';' that spoils the licence
        # expression, so help patches carry their lines in a file beside them.
        return f"in {path}.license:\n    " + "\n    ".join(HEADER)
    for suffixes, form in COMMENTS.items():
        if path.endswith(suffixes):
            return "at the top (after a #! line):\n    " + "\n    ".join(
                form.format(h) for h in HEADER)
    return f"at the top in the file's comment syntax, or in {path}.license:\n    " + \
        "\n    ".join(HEADER)


class Licence(unittest.TestCase):
    def test_reuse_lint_passes(self):
        if not shutil.which("reuse"):
            self.skipTest("reuse is not installed (./build.sh installs it)")
        r = subprocess.run(["reuse", "--root", SOURCE_DIR, "lint"],
                           capture_output=True, text=True)
        if r.returncode == 0:
            return
        missing = []
        section = re.search(r"# MISSING COPYRIGHT AND LICENSING INFORMATION\n(.*?)\n# ",
                            r.stdout, re.S)
        if section:
            missing = sorted({os.path.relpath(p, SOURCE_DIR) for p in
                              re.findall(r"(?m)^\* (.+)$", section.group(1))})
        hints = "".join(f"\n{p}: add {header_for(p)}" for p in missing)
        self.fail(f"reuse lint fails; files lacking SPDX lines: {len(missing)}"
                  f"{hints}\n\n{r.stdout}{r.stderr}")

    def test_licence_text_is_mit(self):
        with open(os.path.join(SOURCE_DIR, "LICENSE")) as f:
            text = f.read()
        self.assertTrue(text.startswith("MIT License"))
        self.assertIn("Copyright (c) The sillage developers", text)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
