# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""warpsine~ inside the real pd: every output sample against a model of its
arithmetic (single-precision phase, double-precision warp), the shape of the
warp at slopes 5 and -5, negative and very high frequencies, mute, the phase
across a change of sample rate, and slopes and frequencies that break the
formula."""

import math
import unittest

import numpy as np

from pdharness import Box, Session

SR = 44100
TABLE_SIZE = 32768


def f32(x):
    return np.asarray(x, dtype=np.float32)


def sine_table(size):
    step = np.float32(1.0 / size)
    return f32([math.sin(float(np.float32(k) * step) * 6.2831853072) for k in range(size)])


TABLE = sine_table(TABLE_SIZE)


class Model:
    def __init__(self, sr):
        self.phase = np.float32(0)
        self.set_rate(sr)

    def set_rate(self, sr):
        self.period = np.float32(1) / np.float32(sr)

    def run(self, freq, slope, count=None):
        freq = np.broadcast_to(f32(freq), (count,) if count else np.shape(freq))
        slope = np.broadcast_to(f32(slope), freq.shape)
        out = np.empty(len(freq), dtype=np.float32)
        one, size = np.float32(1), np.float32(TABLE_SIZE)
        for i, (f, s) in enumerate(zip(freq, slope)):
            if s == 0:
                s = np.float32(0.000001)
            inc = abs(self.period * f)
            self.phase = self.phase + inc
            while self.phase > one:
                self.phase = self.phase - one
            g = math.exp(float(s * self.phase))
            h = math.exp(float(s))
            p = np.float32((1.0 - g) / (1.0 - h) * 32768.0)
            while p < 0:
                p = p + size
            while p >= size:
                p = p - size
            out[i] = TABLE[int(p)]
        return out


class WarpSine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        s = Session(sr=SR)
        cls.cap = {}
        c = s.case(blocks=8)
        cls.plain = [("silent", None, None), ("sine", 441, None), ("s5", 441, 5), ("sm5", 441, -5),
                     ("neg", -441, 5), ("fast", 100000, 2)]
        for name, freq, slope in cls.plain:
            o = c.obj("warpsine~")
            if freq is not None:
                c.send(o, str(freq))
            if slope is not None:
                c.send(o, str(slope), inlet=1)
            cls.cap[name] = c.capture(o)

        # Audio-rate frequency and slope, mute in the middle.
        rng = np.random.default_rng(3)
        cls.freq = f32(rng.uniform(-30000, 30000, 512))
        cls.slope = f32(np.concatenate([rng.uniform(-20, 20, 448), np.zeros(32), -np.zeros(32)]))
        m = c.obj("warpsine~")
        c.wire((c.signal(cls.freq), 0, m, 0), (c.signal(cls.slope), 0, m, 1))
        c.send(m, "mute 1", block=2)
        c.send(m, "mute 0.5", block=3)   # truncates to 0
        cls.cap["mod"] = c.capture(m)

        # Slopes and frequencies the formula cannot take.
        c = s.case(blocks=14)
        h = c.obj("warpsine~")
        c.send(h, "441")
        c.send(h, "5", inlet=1)
        cls.hostile_slopes = ["800", "710", "NAN", "INF", "-INF", "-800"]
        for block, text in enumerate(cls.hostile_slopes, start=1):
            c.send(h, text, block=block, inlet=1)
        c.send(h, "5", block=7, inlet=1)
        for block, text in enumerate(["1e30", "INF", "NAN", "-INF", "441"], start=8):
            c.send(h, text, block=block)
        cls.cap["hostile"] = c.capture(h)
        cls.res = s.run()

        # The phase runs on when the sub-patch moves to 88200 Hz at block 3.
        s = Session(sr=SR)
        c = s.case(blocks=6)
        r = c.obj("warpsine~")
        c.send(r, "1000")
        c.send(r, "3", inlet=1)
        c.send(Box(c, 0), "set 64 1 2", block=3)
        c.send_to("pd", "dsp 0; pd dsp 1", block=3)
        cls.cap["rate"] = c.capture(r)
        cls.rate_res = s.run()

    def out(self, name):
        return self.res[self.cap[name]]

    def test_constant_inputs_follow_the_model(self):
        for name, freq, slope in self.plain:
            with self.subTest(name):
                y = self.out(name)
                np.testing.assert_array_equal(y, Model(SR).run(freq or 0, slope or 0, len(y)))
        np.testing.assert_array_equal(self.out("silent"), 0)
        self.assertAlmostEqual(float(self.out("sine")[0]), math.sin(2 * math.pi * 0.01), delta=2e-4)
        np.testing.assert_array_equal(self.out("sine")[:100], self.out("sine")[100:200])

    def test_slope_moves_the_zero_crossing(self):
        for name, where in [("s5", 0.86), ("sm5", 0.14)]:
            with self.subTest(name):
                y = self.out(name)[:100]     # one period; sample k is at phase (k + 1) / 100
                first_negative = int(np.argmax(y < 0))
                self.assertTrue((y[first_negative:99] <= 0).all())
                self.assertAlmostEqual((first_negative + 1) / 100, where, delta=0.015)

    def test_negative_frequency_runs_forward(self):
        np.testing.assert_array_equal(self.out("neg"), self.out("s5"))

    def test_audio_rate_inputs_and_mute(self):
        m = Model(SR)
        expect = np.concatenate([m.run(self.freq[:128], self.slope[:128]), np.zeros(64, np.float32),
                                 m.run(self.freq[192:], self.slope[192:])])
        np.testing.assert_array_equal(self.out("mod"), expect)

    def test_hostile_inputs_stay_in_the_table_and_recover(self):
        y = self.out("hostile")
        self.assertTrue(np.isfinite(y).all())
        self.assertLessEqual(np.abs(y).max(), 1)
        # The slope never touches the phase: from block 7 the wave is as if
        # the slope had stayed 5 all along.
        m = Model(SR)
        m.run(441, 1, 7 * 64)
        np.testing.assert_array_equal(y[7 * 64:8 * 64], m.run(441, 5, 64))
        # An infinite or NaN frequency puts the phase back to 0.
        np.testing.assert_array_equal(y[12 * 64:], Model(SR).run(441, 5, 128))

    def test_phase_runs_on_across_a_rate_change(self):
        y = self.rate_res[self.cap["rate"]]
        m = Model(SR)
        before = m.run(1000, 3, 192)
        m.set_rate(2 * SR)
        np.testing.assert_array_equal(y, np.concatenate([before, m.run(1000, 3, len(y) - 192)]))


if __name__ == "__main__":
    unittest.main()
