# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""offsetcut~ inside the real pd: every sample against the three sections
evaluated in their single-precision order, a constant input removed, the
state kept across a DSP restart, the response at a few frequencies and its
move with the sample rate, and inputs that are not finite."""

import math
import struct
import unittest

import numpy as np

from pdharness import Session

BITS = [(0xBFFFFFFC, 0x3F800000, 0xBFFFF781, 0x3F7FEF20),
        (0xBFFFFFFD, 0x3F800000, 0xBFFFD9D6, 0x3F7FB3D8),
        (0xC0000000, 0x3F800000, 0xBFFF7A5E, 0x3F7EF51F)]


def from_bits(b):
    return np.float32(struct.unpack("<f", struct.pack("<I", b))[0])


COEFS = [[from_bits(b) for b in section] for section in BITS]
GAIN = from_bits(0x3F7F4BFE)


def f32(x):
    return np.asarray(x, dtype=np.float32)


def model(values):
    """A fresh filter run over `values`, in the defined order."""
    state = [[np.float32(0)] * 4 for _ in COEFS]   # x1, x2, y1, y2
    out = np.empty(len(values), dtype=np.float32)
    for i, v in enumerate(f32(values)):
        for (b1, b2, a1, a2), st in zip(COEFS, state):
            x1, x2, y1, y2 = st
            y = ((b1 * x1 + v) + b2 * x2) - a1 * y1 - a2 * y2
            st[:] = [v, x1, y, y1]
            v = y
        out[i] = v * GAIN
    return out


def sine(freq, sr, n, fade):
    """A sine with a raised-cosine fade-in, so that the filter's transient stays small."""
    t = np.arange(n)
    env = np.where(t < fade, 0.5 - 0.5 * np.cos(np.pi * t / fade), 1.0)
    return f32(env * np.sin(2 * np.pi * freq * t / sr))


def amplitude(y, freq, sr):
    t = np.arange(len(y))
    y = y.astype(np.float64)
    return math.hypot(2 * np.mean(y * np.sin(2 * np.pi * freq * t / sr)),
                      2 * np.mean(y * np.cos(2 * np.pi * freq * t / sr)))


def response_session(sr, freqs, start, stop, blocks):
    s = Session(sr=sr)
    c = s.case(blocks=blocks)
    caps = {}
    for f in freqs:
        x = sine(f, sr, stop, sr // 2)
        o = c.obj("offsetcut~")
        c.connect(c.signal(x), 0, o, 0)
        caps[f] = (x, c.capture(o))
    res = s.run()
    gains, rms = {}, {}
    for f, (x, cap) in caps.items():
        y, x = res[cap][start:stop], x[start:stop]
        gains[f] = 20 * math.log10(amplitude(y, f, sr) / amplitude(x, f, sr))
        rms[f] = 20 * math.log10(np.std(y.astype(np.float64)) / np.std(x.astype(np.float64)))
    return gains, rms


class OffsetCut(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        s = Session()
        cls.cap = {}
        c = s.case(blocks=16)
        cls.noise = f32(np.random.default_rng(7).uniform(-1, 1, 1024))
        o = c.obj("offsetcut~ ignored")
        c.connect(c.signal(cls.noise), 0, o, 0)
        c.send_to("pd", "dsp 0; pd dsp 1", block=8)
        cls.cap["noise"] = c.capture(o)

        c = s.case(blocks=1400)   # about 2 s
        k = c.obj("offsetcut~")
        c.send(k, "0.5")
        cls.cap["const"] = c.capture(k)

        c = s.case(blocks=10)
        h = c.obj("offsetcut~")
        c.send(h, "0.1")
        for block, text in enumerate(["NAN", "INF", "-INF", "3e38", "0.25"], start=2):
            c.send(h, text, block=block)
        cls.cap["hostile"] = c.capture(h)
        cls.res = s.run()

        # Whole cycles after 1.6 s: 4 of 5 Hz, 8 of 10 Hz, 800 of 1 kHz.
        cls.gains, cls.rms = response_session(44100, [5, 9.1875, 10, 1000], 70560, 105840, 1654)
        # At 48000 Hz, 10 Hz is the digital frequency of 9.1875 Hz at 44100 Hz.
        cls.gains48, _ = response_session(48000, [10], 76800, 96000, 1500)

    def out(self, name):
        return self.res[self.cap[name]]

    def test_noise_in_evaluation_order_across_a_dsp_restart(self):
        np.testing.assert_array_equal(self.out("noise"), model(self.noise))

    def test_constant_input_decays_to_zero(self):
        y = self.out("const")
        np.testing.assert_array_equal(y[:256], model(np.full(256, 0.5)))
        self.assertEqual(y[0], np.float32(0.5) * GAIN)
        # Rounding in the first two sections leaves a limit cycle of about
        # 5e-6 (-106 dB) once the transient is gone.
        self.assertLess(np.abs(y[-4410:]).max(), 1e-5)

    def test_response(self):
        g = self.gains
        self.assertTrue(-0.45 < g[10] < -0.3, g)
        # At 5 Hz the sine itself is almost gone (about -80 dB); what is
        # left is mostly the sections' rounding noise, about -55 dB in all.
        self.assertLess(g[5], -50, g)
        self.assertTrue(-58 < self.rms[5] < -52, self.rms)
        self.assertLess(abs(g[1000]), 0.001, g)

    def test_cut_off_moves_with_the_sample_rate(self):
        self.assertTrue(-4 < self.gains[9.1875] < -2.5, self.gains)
        # Not to the bit: the rounding of the single-precision sections
        # depends on the samples, and near the cut-off it moves the gain by
        # a tenth of a dB.
        self.assertAlmostEqual(self.gains48[10], self.gains[9.1875], delta=0.15)
        self.assertLess(self.gains48[10], self.gains[10] - 2)

    def test_inputs_that_are_not_finite_leave_no_poisoned_state(self):
        y = self.out("hostile")
        self.assertTrue(np.isfinite(y[6 * 64:]).all())
        # Each block of non-finite input ends with the filter back at rest,
        # so from block 6 it is a fresh filter fed 0.25.
        np.testing.assert_array_equal(y[6 * 64:], model(np.full(256, 0.25)))


if __name__ == "__main__":
    unittest.main()
