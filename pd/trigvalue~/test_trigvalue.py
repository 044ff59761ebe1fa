# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""trigvalue~ inside the real pd: the last click of each block leaves once,
as a float, after the block (every block's, in blocks smaller than 64); NaN is a click and -0.0 is not; a deleted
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


def small_blocks():
    """Twelve blocks of 16 samples (three clock ticks of 64), the blocks
    holding clicks, and the last click of each of those blocks."""
    x = np.zeros(12 * 16, dtype=np.float32)
    x[5], x[16 + 3], x[16 + 9], x[32 + 15] = 1, 7, 2, 3   # blocks 0, 1, 2
    x[64] = 4                                             # block 4
    x[8 * 16 + 1], x[11 * 16 + 15] = 5, 6                 # blocks 8 and 11
    return x, [0, 1, 2, 4, 8, 11], [1, 2, 3, 4, 5, 6]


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

        # In a subpatch with block~ 16 four blocks share one clock tick:
        # each block's value leaves, in order, in the tick after them.
        c = s.case(blocks=12, block=16)
        x, _, cls.small_values = small_blocks()
        small = c.obj("trigvalue~")
        c.connect(c.signal(x), 0, small, 0)
        cls.small = c.capture_messages(small)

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

    def test_blocks_smaller_than_a_tick_each_send(self):
        got = self.res[self.small]
        self.assertEqual([atoms for _, atoms in got], [[v] for v in self.small_values])
        t0 = got[0][0]
        self.assertEqual([t - t0 for t, _ in got], [0, 0, 0, 64, 128, 128])

    def test_constant_inlet_float(self):
        np.testing.assert_array_equal(self.res[self.const], [-2, -2])

    def test_deleted_instance_never_fires(self):
        self.assertEqual([atoms for _, atoms in self.res[self.victim]], [[3.0]] * 2)


if __name__ == "__main__":
    unittest.main()
