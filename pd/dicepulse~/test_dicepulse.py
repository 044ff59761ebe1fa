# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""dicepulse~ inside the real pd, checked by properties of its output: how
often a sample carries a pulse, the range and spread of the pulse values,
the messages that change them, and mute. Never by a copied sequence: the
generator is the process-wide rand()."""

import math
import unittest

import numpy as np

from pdharness import Session

N = 64
BLOCKS = 200


def assert_rate(test, y, p, label=""):
    """The share of non-zero samples in y is p within six standard deviations."""
    n, hits = len(y), int(np.count_nonzero(y))
    slack = 6 * math.sqrt(n * p * (1 - p)) + 1
    test.assertLessEqual(abs(hits - n * p), slack, f"{label}: {hits} pulses in {n} samples")


class DicePulse(unittest.TestCase):
    # (arguments, odds, lowest, highest): pulses of each instance lie in
    # [lowest, highest]; the range may be reversed, odds above 1 mean always.
    RANGES = [
        ("2 5 0.1", 0.1, 2, 5),
        ("2 1 0.5", 0.5, 1, 2),
        ("-1 1 0.9", 0.9, -1, 1),
        ("0.5 0.5 3", 1.0, 0.5, 0.5),
    ]

    @classmethod
    def setUpClass(cls):
        s = Session()
        c = s.case(blocks=BLOCKS)
        cls.cap = {}
        for args, *_ in cls.RANGES:
            cls.cap[args] = c.capture(c.obj(f"dicepulse~ {args}"))
        for args in ["", "1 2", "1 2 -1", "1 2 0", "1 2 x"]:   # odds 0 or below: silence
            cls.cap[args] = c.capture(c.obj(f"dicepulse~ {args}"))
        ones = c.obj("dicepulse~ 1 1 1")
        cls.cap["ones"] = c.capture(ones)

        # Messages take effect at the next block; NaN odds never fire.
        c = s.case(blocks=BLOCKS)
        m = c.obj("dicepulse~")
        for text in ["min 10", "max 20", "odds 0.25"]:
            c.send(m, text, block=50)
        c.send(m, "odds NAN", block=150)
        cls.cap["messages"] = c.capture(m)

        # Mute: 1 silences, 0.7 truncates to 0, -1 silences, NaN reads as 0.
        c = s.case(blocks=10)
        m = c.obj("dicepulse~ 1 1 2")
        for block, text in [(2, "mute 1"), (4, "mute 0.7"), (6, "mute -1"), (8, "mute NAN")]:
            c.send(m, text, block=block)
        cls.cap["mute"] = c.capture(m)

        # Hostile values make odd pulses, never a crash.
        c = s.case(blocks=4)
        m = c.obj("dicepulse~ 0 1 1")
        c.send(m, "min INF")
        c.send(m, "max -INF", block=1)
        c.send(m, "odds INF", block=2)
        cls.res = s.run()

    def test_rate_and_range(self):
        for args, p, lo, hi in self.RANGES:
            with self.subTest(args=args):
                y = self.res[self.cap[args]]
                assert_rate(self, y, p, args)
                pulses = y[y != 0]
                self.assertGreaterEqual(pulses.min(), np.float32(lo))
                self.assertLessEqual(pulses.max(), np.float32(hi))

    def test_values_spread_uniformly(self):
        y = self.res[self.cap["-1 1 0.9"]]
        pulses = y[y != 0]
        counts, _ = np.histogram(pulses, bins=10, range=(-1, 1))
        expected = len(pulses) / 10
        slack = 6 * math.sqrt(expected * 0.9)
        self.assertTrue((np.abs(counts - expected) <= slack).all(), counts)

    def test_silent_without_odds(self):
        for args in ["", "1 2", "1 2 -1", "1 2 0", "1 2 x"]:
            with self.subTest(args=args):
                self.assertFalse(self.res[self.cap[args]].any())

    def test_click_train_of_ones(self):
        # Only a draw that rounds to exactly 1.0 misses (about 3e-8 a sample).
        y = self.res[self.cap["ones"]]
        self.assertLessEqual(int(np.count_nonzero(y != 1)), 1)
        self.assertTrue(((y == 0) | (y == 1)).all())

    def test_messages(self):
        y = self.res[self.cap["messages"]]
        self.assertFalse(y[:50 * N].any())
        self.assertFalse(y[150 * N:].any())
        mid = y[50 * N:150 * N]
        assert_rate(self, mid, 0.25, "odds 0.25")
        pulses = mid[mid != 0]
        self.assertTrue(((pulses >= 10) & (pulses <= 20)).all())

    def test_mute(self):
        y = self.res[self.cap["mute"]].reshape(10, N)
        for block, sounding in enumerate([1, 1, 0, 0, 1, 1, 0, 0, 1, 1]):
            with self.subTest(block=block):
                self.assertEqual(bool((y[block] == 1).all()), bool(sounding))
                self.assertEqual(bool((y[block] == 0).all()), not sounding)


if __name__ == "__main__":
    unittest.main()
