# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""trigvalue~ inside the real pd: the last click of each block leaves once,
as a float, after the block; NaN is a click and -0.0 is not; a deleted
instance never fires its pending clock."""

import unittest

import numpy as np

from pdharness import Session

N = 64


def clicks():
    """Eight blocks of input and the float each block should send (None: nothing)."""
    x = np.zeros(8 * N, dtype=np.float32)
    x[3], x[40] = 0.5, 0.25                       # block 0: the last one counts
    x[2 * N + 10] = -1                            # block 1 stays silent
    x[3 * N + 5] = np.nan
    x[4 * N + 7] = np.float32(-0.0)               # not a click
    x[5 * N:6 * N] = np.arange(1, N + 1)          # a click in every sample
    x[6 * N + 1], x[6 * N + 2] = np.nan, 0.75
    return x, [0.25, None, -1, np.nan, None, 64, 0.75, None]


class TrigValue(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        s = Session()
        c = s.case(blocks=8)
        x, cls.expected = clicks()
        src = c.signal(x)
        tv = c.obj("trigvalue~ 1 foo")             # arguments are ignored
        c.connect(src, 0, tv, 0)
        cls.floats = c.capture_floats(tv)
        cls.times = c.capture_messages(tv)
        # atan2 tells -0.0 from 0.0 where a capture would not.
        sign = c.obj("expr~ atan2($v1 \\, -1)")
        c.connect(src, 0, sign, 0)
        cls.sign = c.capture(sign)

        # A float at the unconnected inlet is a constant signal.
        c = s.case(blocks=4)
        const = c.obj("trigvalue~")
        c.send(const, "-2")
        c.send(const, "0", block=2)
        cls.const = c.capture_floats(const)

        # Deleted while its clock is pending: a trigevent~ armed in the same
        # block 2 clears the victim's subpatch before the victim's tick runs.
        c = s.case(blocks=6)
        cls.victim = c.deleted_at("trigvalue~", block=2, value=3)
        cls.res = s.run()

    def test_last_click_of_each_block(self):
        self.assertLess(self.res[self.sign][4 * N + 7], 0, "the fixture lost its -0.0")
        want = [v for v in self.expected if v is not None]
        np.testing.assert_array_equal(self.res[self.floats], np.array(want, dtype=np.float32))
        # One message per block that held a click, each after its own block.
        blocks = [k for k, v in enumerate(self.expected) if v is not None]
        times = [t for t, _ in self.res[self.times]]
        self.assertEqual([t - times[0] for t in times], [N * (k - blocks[0]) for k in blocks])

    def test_constant_inlet_float(self):
        np.testing.assert_array_equal(self.res[self.const], [-2, -2])

    def test_deleted_instance_never_fires(self):
        self.assertEqual([atoms for _, atoms in self.res[self.victim]], [[3.0]] * 2)


if __name__ == "__main__":
    unittest.main()
