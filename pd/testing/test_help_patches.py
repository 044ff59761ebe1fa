# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""Every help patch given on the command line opens in pd with DSP running
and prints no error: a box that failed to create or a bad message is a
broken help patch. The help patch of a signal object must also let the user
hear or see it: its object box is wired, directly or further down, to a
dac~ or to a tabwrite~ that feeds a graph."""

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


def top_level(path):
    """The boxes (first word of each, by index) and connections of the main
    canvas of a patch file; subpatch contents are skipped."""
    with open(path) as f:
        records = re.split(r"(?<!\\);\n", f.read())
    boxes, edges, depth = [], [], 0
    for r in records:
        t = r.split()
        if len(t) < 2:
            continue
        if t[:2] == ["#N", "canvas"]:
            depth += 1
        elif t[:2] == ["#X", "restore"]:
            depth -= 1
            if depth == 1:
                boxes.append(t[-1].rstrip(";"))     # "graph" or the subpatch's name
        elif depth == 1 and t[0] == "#X":
            if t[1] in ("obj", "msg", "text", "floatatom", "symbolatom", "listbox"):
                boxes.append(t[4] if t[1] == "obj" and len(t) > 4 else t[1])
            elif t[1] == "connect":
                edges.append((int(t[2]), int(t[4])))
    return boxes, edges


def reaches_output(path, cls):
    boxes, edges = top_level(path)
    outputs = {"dac~", "tabwrite~"} if "graph" in boxes else {"dac~"}
    seen = {i for i, b in enumerate(boxes) if b == cls}
    todo = list(seen)
    while todo:
        i = todo.pop()
        if boxes[i] in outputs:
            return True
        for a, b in edges:
            if a == i and b not in seen:
                seen.add(b)
                todo.append(b)
    return False


class HelpPatches(unittest.TestCase):
    def test_signal_objects_are_heard_or_seen(self):
        for p in PATCHES:
            cls = os.path.basename(p)[:-len("-help.pd")]
            if cls.endswith("~"):
                with self.subTest(cls):
                    self.assertTrue(reaches_output(p, cls),
                                    f"{p}: {cls} reaches no dac~ and no graph")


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
               if re.search(r"error|couldn't create|connection failed|Sanitizer|runtime error", l)]
        self.assertEqual(bad, [], console)
        # The build's version when the build runs this test, else any version.
        version = re.escape(os.environ.get("SILLAGE_VERSION", "")) or r"\d+(\.\d+)*"
        lines = console.splitlines()
        for p in PATCHES:   # each patch loaded its own object, whose banner names the version
            cls = os.path.basename(p)[:-len("-help.pd")]
            if cls in NO_BANNER:
                continue
            banner = re.compile(re.escape(cls) + r" - sillage .*, " + version + "$")
            self.assertTrue(any(banner.match(l) for l in lines), f"no banner with a version for {cls}")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
