# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""trigevent~ inside the real pd: one bang for each block that holds a
click, however many (in blocks smaller than 64 too); NaN is a click and -0.0 is not; a deleted instance
never fires its pending clock."""

import unittest

import numpy as np

from pdharness import Session

N = 64


class TrigEvent(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        s = Session()
        c = s.case(blocks=8)
        x = np.zeros(8 * N, dtype=np.float32)
        cls.blocks = {
            0: [3, 40],                  # two clicks
            2: list(range(N)),           # every sample
            3: [5],                      # NaN
            5: [63],                     # the last sample only
        }
        for k, where in cls.blocks.items():
            x[[k * N + i for i in where]] = 1
        x[3 * N + 5] = np.nan
        x[4 * N + 7] = np.float32(-0.0)  # block 4: not a click
        te = c.obj("trigevent~ 2")      # arguments are ignored
        c.connect(c.signal(x), 0, te, 0)
        cls.bangs = c.capture_messages(te)

        # A float at the unconnected inlet is a constant signal.
        c = s.case(blocks=6)
        const = c.obj("trigevent~")
        c.send(const, "0.5")
        c.send(const, "-0", block=3)
        cls.const = c.capture_messages(const)

        # Deleted while its clock is pending: another trigevent~ armed in the
        # same block 2 clears the victim's subpatch before the victim's tick.
        # In a subpatch with block~ 16 four blocks share one clock tick:
        # each block with clicks bangs once, in the tick after them.
        c = s.case(blocks=12, block=16)
        x = np.zeros(12 * 16, dtype=np.float32)
        x[[5, 16 + 3, 16 + 9, 32 + 15, 64, 8 * 16 + 1, 11 * 16 + 15]] = 1   # blocks 0, 1, 1, 2, 4, 8, 11
        small = c.obj("trigevent~")
        c.connect(c.signal(x), 0, small, 0)
        cls.small = c.capture_messages(small)

        c = s.case(blocks=6)
        cls.victim = c.deleted_at("trigevent~", block=2)
        cls.res = s.run()

    def test_one_bang_per_block_with_clicks(self):
        got = self.res[self.bangs]
        self.assertTrue(all(atoms == [] for _, atoms in got))   # a bang arrives as an empty list
        times = [t for t, _ in got]
        first = min(self.blocks)
        self.assertEqual([t - times[0] for t in times],
                         [N * (k - first) for k in sorted(self.blocks)])

    def test_blocks_smaller_than_a_tick_each_bang(self):
        got = self.res[self.small]
        t0 = got[0][0]
        self.assertEqual([t - t0 for t, _ in got], [0, 0, 0, 64, 128, 128])

    def test_constant_inlet_float(self):
        self.assertEqual(len(self.res[self.const]), 3)

    def test_deleted_instance_never_fires(self):
        self.assertEqual(len(self.res[self.victim]), 2)   # blocks 0 and 1 only


if __name__ == "__main__":
    unittest.main()
