# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""curvemap~ inside the real pd: the transfer table built from Chebyshev
weights (in the precision steps of the build), read for inputs across and
beyond -1 ... 1, functions that fail to build (flat or overflowing) and keep the previous one,
more weights than the object holds, mute, and inputs that are not numbers."""

import math
import unittest

import numpy as np

from pdharness import Session

L = 65536


def f32(x):
    return np.asarray(x, dtype=np.float32)


def build(weights):
    """The scaled transfer table, or None when the sum is flat."""
    q = f32(np.arange(L)) / np.float32(L)
    xs = f32(q.astype(np.float64) * 2 - 1)
    acos = [math.acos(float(v)) for v in xs]
    b = np.zeros(L, dtype=np.float32)
    for k, w in enumerate(weights):
        if not w > 0:
            continue
        t = np.array([math.cos(float(np.float32(k)) * a) for a in acos])
        b = f32(float(np.float32(w)) * t + b.astype(np.float64))
    hi = max(np.float32(-1), b.max())
    lo = min(np.float32(1), b.min())
    span = np.float32(hi - lo)
    if span == 0:
        return None
    unit = (b - lo) / span
    return f32(unit.astype(np.float64) * 2 - 1)


def shape(table, x):
    x = f32(x).astype(np.float64)
    p = np.where(x > 1, 1.0, np.where(x < -1, 0.0, (x + 1) * 0.5))
    return table[(p * float(np.float32(L - 1))).astype(np.int64)]


class CurveMap(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        s = Session()
        blocks = 24
        n = blocks * 64
        # Inputs spread over -1.25 ... 1.25, ending on the exact ends -1 and 1.
        rng = np.random.default_rng(5)
        cls.input = f32(np.concatenate([np.linspace(-1.25, 1.25, n - 66), rng.uniform(-1, 1, 64), [-1, 1]]))
        c = s.case(blocks=blocks)
        src = c.signal(cls.input)
        many = " ".join(["0", "1"] + ["0"] * 298 + ["5"])   # the 5 is weight 301
        # (name, messages before block 0, message before block 1, weights in use)
        cls.cases = [
            ("default", [], None, [0, 0.33, 0.33, 0.33]),
            ("identity", ["list 0 1"], None, [0, 1]),
            ("negative", ["list 0 1 -0.5"], None, [0, 1]),
            ("symbol", ["list 0 foo 0 1"], None, [0, 0, 1]),
            ("t2", ["list 0 0 1"], None, [0, 0, 1]),
            ("two", ["list 2"], None, [2]),
            ("lifted", ["list 3 1"], None, [3, 1]),
            ("zeros", ["list 0 1"], "list 0 0", [0, 1]),
            ("words", ["list 0 0 1"], "list foo bar", [0, 0, 1]),
            ("half", [], "list 0.5", [0, 0.33, 0.33, 0.33]),
            ("many", [many], None, [0, 1]),
            # Sums (or their span) beyond the float range.
            ("infinite", ["list 0 1"], "list INF", [0, 1]),
            ("overflow", ["list 0 1"], "list 0 2e38 2e38", [0, 1]),
            ("wide", ["list 0 1"], "list 0 3e38", [0, 1]),
        ]
        cls.cap = {}
        for i, (name, first, second, _) in enumerate(cls.cases):
            o = c.obj("curvemap~")
            c.connect(src, 0, o, 0)
            for text in first:
                c.send(o, text)
            if second:
                c.mark(name, block=1 + i)
                c.send(o, second, block=1 + i)
            cls.cap[name] = c.capture(o)

        # Mute, and inputs that are not numbers.
        m = c.obj("curvemap~")
        c.connect(src, 0, m, 0)
        c.send(m, "list 0 1")
        c.send(m, "mute 1", block=2)
        c.send(m, "mute 0", block=4)
        cls.cap["mute"] = c.capture(m)
        c2 = s.case(blocks=4)
        cls.hostile = []
        for i, value in enumerate(["NAN", "INF", "-INF", "1e30"]):
            h = c2.obj("curvemap~")
            c2.send(h, "list 0 1")
            c2.send(h, value)
            cls.hostile.append((value, c2.capture(h)))
        cls.res = s.run()
        cls.tables = {name: build(w) for name, _, _, w in cls.cases}

    def test_functions_read_through_the_table(self):
        for name, *_ in self.cases:
            with self.subTest(name):
                np.testing.assert_array_equal(self.res[self.cap[name]], shape(self.tables[name], self.input))

    def test_known_shapes(self):
        t = self.tables
        x = f32(np.arange(L)) * np.float32(2.0 / L) - 1
        self.assertLess(np.abs(t["identity"] - x).max(), 1e-4)
        self.assertEqual(t["default"].max(), 1)
        self.assertAlmostEqual(x[np.argmin(t["default"])], 0.27, delta=0.01)
        self.assertEqual(t["default"].min(), -1)
        np.testing.assert_array_equal(t["two"], 1)
        self.assertAlmostEqual(float(t["lifted"][0]), -1 / 3, delta=1e-3)
        self.assertAlmostEqual(float(t["lifted"][-1]), 1, delta=1e-6)
        self.assertEqual(t["t2"][L // 2], -1)
        y = self.res[self.cap["t2"]]
        self.assertEqual(y[-2], 1)    # input -1
        self.assertAlmostEqual(float(y[-1]), 1, delta=2e-4)    # input +1: the last point, x < 1

    def test_flat_functions_keep_the_previous_one(self):
        for name in ("zeros", "words", "half"):
            with self.subTest(name):
                self.assertEqual(self.res.console_after(name), ["all zero function - watch out!"])

    def test_overflowing_weights_keep_the_previous_function(self):
        for name in ("infinite", "overflow", "wide"):
            with self.subTest(name):
                self.assertEqual(self.res.console_after(name),
                                 ["curvemap~: weights too large, previous function kept"])
                self.assertTrue(np.isfinite(self.res[self.cap[name]]).all())

    def test_more_weights_than_the_array_holds(self):
        self.assertIn("error: curvemap~: only 256 weights are used, 45 ignored", self.res.console)

    def test_mute_silences_whole_blocks(self):
        y = self.res[self.cap["mute"]]
        expect = shape(self.tables["identity"], self.input)
        expect[128:256] = 0
        np.testing.assert_array_equal(y, expect)

    def test_inputs_that_are_not_numbers_read_inside_the_table(self):
        ends = {"NAN": -1, "-INF": -1, "INF": 1, "1e30": 1}
        for value, cap in self.hostile:
            with self.subTest(value):
                np.testing.assert_array_equal(self.res[cap], np.float32(ends[value]))


if __name__ == "__main__":
    unittest.main()
