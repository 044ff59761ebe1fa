# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""trigsample~ inside the real pd: 0 until the first click, then the latest
click's value held across blocks; NaN is a click and -0.0 is not."""

import unittest

import numpy as np

from pdharness import Session

N = 64


class TrigSample(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        s = Session()
        c = s.case(blocks=6)
        x = np.zeros(6 * N, dtype=np.float32)
        x[N + 10] = 0.5                 # first click, in block 1
        x[N + 11] = 0.25
        x[3 * N + 63] = -1              # held into blocks 4 and 5
        x[4 * N + 2] = np.float32(-0.0)
        x[4 * N + 30] = np.nan
        x[4 * N + 31] = np.float32(-0.0)
        x[5 * N + 1] = 7
        cls.x = x
        ts = c.obj("trigsample~ x y")   # arguments are ignored
        c.connect(c.signal(x), 0, ts, 0)
        cls.out = c.capture(ts)

        # A float at the unconnected inlet is a constant signal.
        c = s.case(blocks=4)
        const = c.obj("trigsample~")
        c.send(const, "-3")
        c.send(const, "0", block=2)
        cls.const = c.capture(const)
        cls.res = s.run()

    def test_holds_the_latest_click(self):
        want = np.zeros(6 * N, dtype=np.float32)
        want[N + 10] = 0.5
        want[N + 11:3 * N + 63] = 0.25
        want[3 * N + 63:4 * N + 30] = -1
        want[4 * N + 30:5 * N + 1] = np.nan
        want[5 * N + 1:] = 7
        np.testing.assert_array_equal(self.res[self.out], want)

    def test_constant_inlet_float(self):
        # A float of 0 is no click: the last value stays.
        np.testing.assert_array_equal(self.res[self.const], np.full(4 * N, -3, dtype=np.float32))


if __name__ == "__main__":
    unittest.main()
