# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""The harness itself, checked with vanilla Pd objects only: inputs and
captures are sample-exact, messages land before the block they name, and
rates, non-finite, huge and tiny samples and the console come back as they
were."""

import unittest

import numpy as np

from pdharness import Session


class Harness(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        rng = np.random.default_rng(7)
        cls.noise = rng.uniform(-1e6, 1e6, 700).astype(np.float32)
        s = Session(sr=48000)

        c = s.case(blocks=12)
        src = c.signal(cls.noise)
        cls.raw = c.capture(src)
        add = c.obj("+~")
        c.connect(c.const(0.5), 0, add, 0)
        c.send(add, "1000", block=3, inlet=1)
        c.send(add, "INF", block=5, inlet=1)
        c.send(add, "-INF", block=6, inlet=1)
        c.send(add, "NAN", block=7, inlet=1)
        c.send(add, "0", block=8, inlet=1)
        cls.sum = c.capture(add)
        f = c.obj("f")
        cls.msgs = c.capture_messages(f)
        cls.floats = c.capture_floats(f)
        c.send(f, "0.1", block=2)
        c.send(f, "bang", block=4)
        c.mark("bad", block=9)
        c.send(f, "foo", block=9)
        sr = c.obj("samplerate~")
        c.send(sr, "bang", block=1)
        cls.rate = c.capture_floats(sr)

        # Magnitudes tabwrite~ alone would store as 0, on both sides of its
        # limits, down to the smallest normal float (Pd's own DSP flushes
        # denormals to 0 before any object sees them).
        cls.extremes = np.float32([1e30, -3.4e38, 2.0 ** 65, -(2.0 ** 65) * 0.75, 2.0 ** 64,
                                   1e-30, -1e-25, 2.0 ** -63, 2.0 ** -64, 2.0 ** -126, 0.5])
        cls.extreme = c.capture(c.signal(cls.extremes))

        c = s.case(blocks=4, block=256, upsample=2)
        add = c.obj("+~")
        c.connect(c.const(1), 0, add, 0)
        c.send(add, "7", block=2, inlet=1)
        cls.big = c.capture(add)
        sr = c.obj("samplerate~")
        c.send(sr, "bang", block=0)
        cls.rate2 = c.capture_floats(sr)

        cls.res = s.run()

    def test_signal_in_and_out_are_bit_exact(self):
        y = self.res[self.raw]
        self.assertEqual(len(y), 12 * 64)
        np.testing.assert_array_equal(y[:700], self.noise)
        np.testing.assert_array_equal(y[700:], 0)

    def test_huge_and_tiny_samples_come_back_exactly(self):
        y = self.res[self.extreme]
        np.testing.assert_array_equal(y[:len(self.extremes)].view(np.uint32),
                                      self.extremes.view(np.uint32))
        np.testing.assert_array_equal(y[len(self.extremes):], 0)

    def test_messages_reach_the_named_block(self):
        y = self.res[self.sum]
        expect = np.full(12 * 64, 0.5, dtype=np.float32)
        expect[3 * 64:5 * 64] = 1000.5
        expect[5 * 64:6 * 64] = np.inf
        expect[6 * 64:7 * 64] = -np.inf
        expect[7 * 64:8 * 64] = np.nan
        np.testing.assert_array_equal(y, expect)

    def test_block_size_and_upsampling(self):
        y = self.res[self.big]
        self.assertEqual(len(y), 4 * 256)
        np.testing.assert_array_equal(y[:512], 1)
        np.testing.assert_array_equal(y[512:], 8)
        self.assertEqual(list(self.res[self.rate2]), [96000])
        self.assertEqual(list(self.res[self.rate]), [48000])

    def test_control_output_and_console(self):
        self.assertEqual(self.res[self.msgs], [(128, [0.1]), (256, [0.1])])
        np.testing.assert_array_equal(self.res[self.floats], np.float32([0.1, 0.1]))
        self.assertEqual(self.res.console_after("bad"), ["error: float: no method for 'foo'"])


if __name__ == "__main__":
    unittest.main()
