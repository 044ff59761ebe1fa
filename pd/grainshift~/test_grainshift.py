# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""grainshift~ inside the real pd: the output at increment 1 as the grain
steps give it, increments that act as 0.5, the default grain length, the
pitch of a shifted sine, "mute" freezing the record and the grains, and
hostile signals and arguments. One pd process runs every case.

At increment 1 every grain, once restarted, reads the slot written in the
same sample (the write comes before the reads, and a restart lands one past
the slot just written, which is the next sample's slot). So the output is
the input itself, undelayed, times the sum of the three windows: about
1.5 times the input, not the input delayed by 4 N - 1 samples."""

import unittest

import numpy as np

from pdharness import Session

SR = 44100


def f32(x):
    return np.float32(x)


def window(N):
    k = np.arange(N)
    t = k.astype(np.float32) / np.float32(N)
    return (0.5 - 0.5 * np.cos(6.2831853072 * t.astype(np.float64))).astype(np.float32)


def noise(n, seed):
    return np.random.default_rng(seed).uniform(-1, 1, n).astype(np.float32)


class GrainShift(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        s = Session(sr=SR)
        cls.cap = {}

        # Increment 1 with N = 48: grains at window indices 0, 16, 32.
        c = s.case(blocks=10)
        cls.x1 = noise(640, 1)
        o = c.obj("grainshift~ 48")
        c.connect(c.signal(cls.x1), 0, o, 0)
        c.send(o, "1", inlet=1)
        cls.cap["unity"] = c.capture(o)

        # Increments that act as 0.5, and grain lengths that act as 2048.
        c = s.case(blocks=40)
        x = c.noise(2560, seed=2)
        cls.increments = ["0.5", "0", "-1", "NAN", "INF", "-INF", "-1e38"]
        for inc in cls.increments:
            o = c.obj("grainshift~ 100")
            c.connect(x, 0, o, 0)
            c.send(o, inc, inlet=1)
            cls.cap["inc " + inc] = c.capture(o)
        cls.lengths = ["2048", "0", "-5", "0.5", "2047"]
        for arg in cls.lengths:
            o = c.obj(f"grainshift~ {arg}")
            c.connect(x, 0, o, 0)
            c.send(o, "0.75", inlet=1)
            cls.cap["len " + arg] = c.capture(o)

        # A sine shifted by a few increments. Grains restarting every N / 3
        # samples put the output on lines 3 SR / N apart around the input
        # frequency; at 24 SR / N the shifted frequency is one of them.
        c = s.case(blocks=700)
        f = 24 * SR / 2048
        sine = c.obj(f"osc~ {f}")
        cls.pitches = [(1, f), (2, 2 * f), (0.5, f / 2), (1.5, 1.5 * f)]
        for inc, _ in cls.pitches:
            o = c.obj("grainshift~ 2048")
            c.connect(sine, 0, o, 0)
            c.send(o, f"{inc}", inlet=1)
            cls.cap[f"pitch {inc}"] = c.capture(o)

        # Mute from block 2 to 4, beside an unmuted twin fed the same input
        # with the muted stretch cut out.
        c = s.case(blocks=14)
        cls.x2 = noise(896, 3)
        m = c.obj("grainshift~ 40")
        c.connect(c.signal(cls.x2), 0, m, 0)
        c.send(m, "0.7", inlet=1)
        c.send(m, "mute -1", block=2)
        c.send(m, "mute 0.7", block=4)    # truncates to 0
        cls.cap["muted"] = c.capture(m)
        t = c.obj("grainshift~ 40")
        c.connect(c.signal(np.concatenate([cls.x2[:128], cls.x2[256:]])), 0, t, 0)
        c.send(t, "0.7", inlet=1)
        cls.cap["twin"] = c.capture(t)

        # Hostile signals into a small grain, then zero input.
        c = s.case(blocks=20)
        rng = np.random.default_rng(4)
        bad = np.array([np.nan, np.inf, -np.inf, 1e38, -1e38, 3e38], dtype=np.float32)
        xin = rng.uniform(-1, 1, 512).astype(np.float32)
        xin[[3, 64, 100, 200, 300, 511]] = bad
        inc = rng.uniform(-1e6, 1e6, 512).astype(np.float32)
        inc[[0, 1, 65, 128, 129, 400]] = bad
        h = c.obj("grainshift~ 16")
        c.wire((c.signal(xin), 0, h, 0), (c.signal(inc), 0, h, 1))
        c.send(h, "mute NAN", block=2)
        c.send(h, "mute 1e39", block=3)
        c.send(h, "mute 0", block=4)
        cls.cap["hostile"] = c.capture(h)
        big = c.obj("grainshift~ 1e39")
        c.connect(c.noise(64, seed=5), 0, big, 0)
        cls.cap["big"] = c.capture(big)

        cls.res = s.run()

    def out(self, name):
        return self.res[self.cap[name]]

    def test_increment_one_gives_the_input_times_the_windows(self):
        y, x, N = self.out("unity"), self.x1, 48
        w = window(N)
        t = np.arange(len(y))
        expect = np.zeros(len(y), np.float32)
        # A grain reads zeros (unwritten slots) until its first restart.
        for k0, first in ((0, 0), (16, 32), (32, 16)):
            term = np.where(t >= first, x * w[(k0 + t) % N], f32(0)).astype(np.float32)
            expect = (expect + term).astype(np.float32)
        np.testing.assert_array_equal(y, expect)
        np.testing.assert_allclose(y[32:], 1.5 * x[32:], rtol=1e-5, atol=1e-6)

    def test_increments_at_or_below_zero_act_as_half(self):
        ref = self.out("inc 0.5")
        self.assertGreater(np.abs(ref).max(), 0.1)
        for inc in self.increments[1:]:
            with self.subTest(increment=inc):
                np.testing.assert_array_equal(self.out("inc " + inc), ref)

    def test_grain_lengths_below_one_act_as_2048(self):
        ref = self.out("len 2048")
        for arg in self.lengths[1:-1]:
            with self.subTest(argument=arg):
                np.testing.assert_array_equal(self.out("len " + arg), ref)
        self.assertFalse(np.array_equal(self.out("len 2047"), ref))

    def test_shifted_sine_has_the_shifted_pitch(self):
        for inc, freq in self.pitches:
            with self.subTest(increment=inc):
                y = self.out(f"pitch {inc}")[-32768:].astype(np.float64)
                spectrum = np.abs(np.fft.rfft(y * np.hanning(len(y))))
                peak = np.argmax(spectrum) * SR / len(y)
                self.assertAlmostEqual(peak, freq, delta=2 * SR / len(y))

    def test_mute_outputs_silence_and_freezes_record_and_grains(self):
        y, twin = self.out("muted"), self.out("twin")
        np.testing.assert_array_equal(y[:128], twin[:128])
        np.testing.assert_array_equal(y[128:256], 0)
        np.testing.assert_array_equal(y[256:], twin[128:-128])
        self.assertTrue(np.any(y[256:] != 0))

    def test_hostile_values_never_stay(self):
        y = self.out("hostile")
        np.testing.assert_array_equal(y[512 + 64 + 16:], 0)   # one record plus a grain after the end
        self.assertIn("error: grainshift~: grain length inf is too long, set to 2097152", self.res.console)
        self.assertTrue(np.all(np.isfinite(self.out("big"))))


if __name__ == "__main__":
    unittest.main()
