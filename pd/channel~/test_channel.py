# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""channel~ inside the real pd: which sample of each block it repeats, the
positions it ignores or finds out of range (silence, never stale memory),
block sizes, and messages that must not harm it."""

import unittest

import numpy as np

from pdharness import Session

N = 64


def picked(x, block, k, blocks):
    """Each block of `x` replaced by its sample k (0 where k is outside)."""
    y = np.zeros(blocks * block, dtype=np.float32)
    for b in range(blocks):
        if 0 <= k < block:
            y[b * block:(b + 1) * block] = x[b * block + k]
    return y


class Channel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        s = Session()
        blocks = 8
        cls.x = np.random.default_rng(1).uniform(-1, 1, blocks * N).astype(np.float32)
        cls.x32 = np.random.default_rng(2).uniform(-1, 1, 2 * blocks * 32).astype(np.float32)

        # Positions fixed at creation or set once before block 0.
        c = s.case(blocks=blocks)
        src = c.signal(cls.x)
        cls.fixed = []
        for label, arg, msg, k in [("default", "", None, 0), ("arg", "5", None, 5),
                                   ("msg", "", "channel 5", 5), ("trunc", "", "channel 5.9", 5),
                                   ("last", "", "channel 63", 63), ("past", "", "channel 64", -1),
                                   ("ignored", "7", "channel -1", 7), ("neg", "-3", None, -1),
                                   ("inf", "", "channel INF", -1), ("nan", "9", "channel NAN", 9)]:
            o = c.obj(f"channel~ {arg}")
            c.connect(src, 0, o, 0)
            if msg:
                c.send(o, msg)
            cls.fixed.append((label, k, c.capture(o)))

        # A negative argument writes silence until a valid "channel" arrives.
        o = c.obj("channel~ -3")
        c.connect(src, 0, o, 0)
        c.mark("late", 3)
        c.send(o, "channel 2", block=3)
        c.send(o, "channel -5", block=5)
        c.send(o, "channel foo", block=6)
        c.mark("late_end", 7)
        cls.late = c.capture(o)

        # A float at the unconnected inlet is a constant signal.
        o = c.obj("channel~ 17")
        c.send(o, "0.25")
        cls.const = c.capture(o)

        # The same position is valid at block 64 and out of range at block 32.
        c = s.case(blocks=2 * blocks, block=32)
        src = c.signal(cls.x32)
        o = c.obj("channel~ 40")
        c.connect(src, 0, o, 0)
        cls.small = c.capture(o)
        o = c.obj("channel~ 31")
        c.connect(src, 0, o, 0)
        cls.small_last = c.capture(o)

        cls.res = s.run()

    def test_each_block_repeats_the_chosen_sample(self):
        for label, k, cap in self.fixed:
            with self.subTest(label):
                np.testing.assert_array_equal(self.res[cap], picked(self.x, N, k, 8))

    def test_position_set_later_and_ignored_messages(self):
        y = self.res[self.late]
        np.testing.assert_array_equal(y[:3 * N], 0)
        np.testing.assert_array_equal(y[3 * N:], picked(self.x, N, 2, 8)[3 * N:])
        self.assertEqual(self.res.console_after("late"),
                         ["error: bad arguments for message 'channel' to object 'channel~'"])

    def test_float_at_the_inlet_is_a_constant(self):
        np.testing.assert_array_equal(self.res[self.const], np.float32(0.25))

    def test_position_is_checked_against_each_block_size(self):
        np.testing.assert_array_equal(self.res[self.small], 0)
        np.testing.assert_array_equal(self.res[self.small_last], picked(self.x32, 32, 31, 16))


if __name__ == "__main__":
    unittest.main()
