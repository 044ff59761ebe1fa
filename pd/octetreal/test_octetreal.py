# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""octetreal inside the real pd: the float each list of four bytes forms
(little-endian), NaN and infinity patterns sent as they are, and the one
console line of each rejected input."""

import struct
import unittest

import numpy as np

from pdharness import Session

# (message, bytes of the float it sends, least significant first)
PACKED = [
    ("0 0 128 63", (0, 0, 128, 63)),        # 1.0
    ("0 0 0 0", (0, 0, 0, 0)),
    ("0 0 0 128", (0, 0, 0, 128)),          # -0.0
    ("219 15 73 64", (219, 15, 73, 64)),    # pi
    ("1 0 0 1", (1, 0, 0, 1)),              # a tiny normal number
    ("0 0 128 127", (0, 0, 128, 127)),      # +inf
    ("0 0 128 255", (0, 0, 128, 255)),      # -inf
    ("0 0 192 127", (0, 0, 192, 127)),      # a quiet NaN
    ("255 255 255 255", (255, 255, 255, 255)),
    ("list -0 0 128 63", (0, 0, 128, 63)),  # -0 is the integer 0
]

# (message, console line); the first fault found is the one reported.
REFUSED = [
    ("0 0 128 63 7", "need 4 floats"),
    ("0 0 128", "need 4 floats"),
    # Pd hands a bang, a float or a symbol to the list routine with no
    # selector at all.
    ("bang", "not a list of floats"),
    ("5", "not a list of floats"),
    ("symbol a", "not a list of floats"),
    ("0 0.5 0 0", "list element 1 is not an integer"),
    ("0 0 256 0", "list element 2 is not an integer on [0..255]"),
    ("0 0 -1 0", "list element 2 is not an integer on [0..255]"),
    ("0 0 a 0", "list element 2 is not a float"),
    ("list a 0.5 300 -1", "list element 0 is not a float"),
    ("0.5 300 0 0", "list element 0 is not an integer"),
    ("0 300 0.5 0", "list element 1 is not an integer on [0..255]"),
    ("1 2 3 1e10", "list element 3 is not an integer on [0..255]"),
    ("1 2 3 -3e9", "list element 3 is not an integer on [0..255]"),
    ("1 2 INF 0", "list element 2 is not an integer"),
    ("1 2 -INF 0", "list element 2 is not an integer"),
    ("NAN 0 0 0", "list element 0 is not an integer"),
]


class OctetReal(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        s = Session()
        c = s.case(blocks=len(PACKED) + len(REFUSED) + 4)
        o = c.obj("octetreal")
        cls.floats = c.capture_floats(o)
        for block, (text, _) in enumerate(PACKED):
            c.send(o, text, block=block)
        first = len(PACKED)
        for k, (text, _) in enumerate(REFUSED):
            c.mark(f"refused{k}", block=first + k)
            c.send(o, text, block=first + k)
        c.mark("unknown", block=first + len(REFUSED))
        c.send(o, "foo 0 0 128 63", block=first + len(REFUSED))
        c.mark("end", block=first + len(REFUSED) + 1)
        cls.res = s.run()

    def test_bytes_to_float(self):
        got = self.res[self.floats]
        self.assertEqual(len(got), len(PACKED))
        for (text, b), value in zip(PACKED, got):
            with self.subTest(text=text):
                self.assertEqual(struct.pack("<f", value), bytes(b))

    def test_refusals_print_one_line_and_send_nothing(self):
        for k, (text, line) in enumerate(REFUSED):
            with self.subTest(text=text):
                self.assertEqual(self.res.console_after(f"refused{k}"), ["octetreal_list: " + line])

    def test_other_selector_is_no_list(self):
        # Pd itself answers a selector the class lacks; octetreal sends nothing.
        lines = self.res.console_after("unknown")
        self.assertEqual(len(lines), 1)
        self.assertIn("no method for 'foo'", lines[0])


if __name__ == "__main__":
    unittest.main()
