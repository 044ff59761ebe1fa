"""Every help patch given on the command line opens in pd with DSP running
and prints no error: a box that failed to create or a bad message is a
broken help patch."""

import os
import re
import subprocess
import sys
import unittest

from pdharness import Session

PATCHES = sys.argv[1:]

# Objects whose setup prints no banner; a box that fails to create is still
# caught by the error check.
NO_BANNER = {"octetreal"}


class HelpPatches(unittest.TestCase):
    def test_open_without_errors(self):
        self.assertTrue(PATCHES, "no help patches were registered")
        session = Session()
        try:
            main = session.tmpfile("open-help.pd")
            opens = " ".join(
                f"\\; pd open {os.path.basename(p)} {os.path.dirname(p)}" for p in PATCHES)
            with open(main, "w") as f:
                f.write("#N canvas 0 0 400 300 12;\n"
                        "#X obj 10 10 loadbang;\n"
                        f"#X msg 10 40 {opens} \\; pd dsp 1;\n"
                        "#X obj 10 70 delay 6400 1 samp;\n"
                        "#X msg 10 100 \\; pd quit;\n"
                        "#X obj 10 130 print help;\n"
                        "#X msg 10 160 done;\n"
                        "#X connect 0 0 1 0;\n#X connect 0 0 2 0;\n"
                        "#X connect 2 0 5 0;\n#X connect 5 0 4 0;\n#X connect 2 0 3 0;\n")
            proc = subprocess.run(session.command(main), env=session.env(), capture_output=True,
                                  text=True, errors="replace", timeout=60)
        finally:
            session.cleanup()
        console = proc.stderr
        self.assertEqual(proc.returncode, 0, console)
        self.assertIn("help: done", console, "pd stopped before the end:\n" + console)
        bad = [l for l in console.splitlines()
               if re.search(r"error|couldn't create|Sanitizer|runtime error", l)]
        self.assertEqual(bad, [], console)
        for p in PATCHES:   # each patch loaded its own object, which prints a banner
            cls = os.path.basename(p)[:-len("-help.pd")]
            if cls in NO_BANNER:
                continue
            self.assertIn(f"{cls} ", console)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
