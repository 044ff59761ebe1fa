# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""harmtrain~ inside the real pd: every output sample against a model of
its single-precision arithmetic (table, phase accumulators, weights, wrap),
the spectrum at width 0.5, silence at widths 0 and 1, the bounds of the
harmonic count, mute, phases across DSP restarts, and hostile frequencies
and widths."""

import math
import unittest

import numpy as np

from pdharness import Box, Session

SR = 44100
TABLE_SIZE = 16384


def sine_table(size):
    step = np.float32(1.0 / size)
    return np.array([math.sin(float(np.float32(k) * step) * 6.2831853072) for k in range(size)],
                    dtype=np.float32)


TABLE = sine_table(TABLE_SIZE)


class Model:
    """The oscillator as defined, one sample at a time in float32."""

    def __init__(self, sr, harmonics=8):
        self.phases = np.zeros(256, dtype=np.float32)
        self.set_rate(sr)
        self.set_harmonics(harmonics)

    def set_rate(self, sr):
        self.inc_scale = np.float32(TABLE_SIZE) / np.float32(sr)
        self.phases[:] = 0

    def set_harmonics(self, n):
        self.n = n
        self.scale = np.float32(1) / np.float32(n)

    def run(self, freq, width):
        freq = np.asarray(freq, dtype=np.float32)
        width = np.broadcast_to(np.asarray(width, dtype=np.float32), freq.shape)
        out = np.empty(len(freq), dtype=np.float32)
        hs = np.arange(1, self.n + 1, dtype=np.float32)
        size = np.float32(TABLE_SIZE)
        for i, (f, w) in enumerate(zip(freq, width)):
            w = min(max(w, np.float32(0)), np.float32(1))
            inc = f * self.inc_scale
            wa = w * np.float32(8192)
            a = (hs * wa).astype(np.int64) & (TABLE_SIZE - 1)
            p = self.phases[:self.n] + hs * inc
            while (p < 0).any():
                p = np.where(p < 0, p + size, p)
            while (p >= size).any():
                p = np.where(p >= size, p - size, p)
            self.phases[:self.n] = p
            terms = TABLE[a] * TABLE[p.astype(np.int64)]
            out[i] = np.add.accumulate(terms, dtype=np.float32)[-1] * self.scale
        return out


def f32(x):
    return np.asarray(x, dtype=np.float32)


class HarmTrain(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        s = Session(sr=SR)
        cls.cap = {}
        rng = np.random.default_rng(11)

        # Audio-rate frequency and width through every region: ordinary,
        # negative, above Nyquist, one increment larger than the table;
        # widths beyond 0 ... 1 are clamped. Then the count, then mute.
        blocks = 17
        n = blocks * 64
        cls.freq = f32(np.concatenate([
            np.linspace(20, 3000, 256), np.linspace(-500, -50, 128),
            rng.uniform(20000, 60000, 64), np.full(64, 5e5), rng.uniform(50, 2000, n - 512)]))
        cls.width = f32(np.concatenate([np.linspace(-0.2, 1.3, 512), rng.uniform(0, 1, n - 512)]))
        c = s.case(blocks=blocks)
        a = c.obj("harmtrain~")
        c.wire((c.signal(cls.freq), 0, a, 0), (c.signal(cls.width), 0, a, 1))
        cls.counts = [(8, "harmonics 2.9", None), (9, "harmonics 1", "bad1"), (10, "harmonics 256.5", "bad2"),
                      (10, "harmonics NAN", None), (11, "harmonics 256", None), (12, "harmonics 8", None),
                      (13, "mute 0.7", None), (14, "mute -1", None), (16, "mute 0", None)]
        for block, text, label in cls.counts:
            if label:
                c.mark(label, block)
            c.send(a, text, block=block)
        cls.cap["main"] = c.capture(a)

        # Creation arguments: frequency, then the count (1 ... 256 after truncation).
        cls.created = [("220 1", 1, None), ("220 256.9", 256, None),
                       ("220 0", 8, "error: 0 is an illegal number of components, setting to 8"),
                       ("220 300", 8, "error: 300 is an illegal number of components, setting to 8"),
                       ("220 -5.5", 8, "error: -5 is an illegal number of components, setting to 8"),
                       ("220", 8, None), ("", 8, None)]
        c = s.case(blocks=4)
        for args, _, _ in cls.created:
            o = c.obj(f"harmtrain~ {args}".strip())
            c.send(o, "0.5", inlet=1)
            cls.cap["new " + args] = c.capture(o)

        # Spectrum at width 0.5 over 44 whole periods of 441 Hz; widths 0 and 1.
        c = s.case(blocks=70)
        for name, width in [("half", "0.5"), ("zero", None), ("one", "1")]:
            o = c.obj("harmtrain~ 441")
            if width:
                c.send(o, width, inlet=1)
            cls.cap[name] = c.capture(o)

        # Hostile frequencies, then 441 Hz again; a NaN width, then 0.5 again.
        c = s.case(blocks=10)
        h = c.obj("harmtrain~ 441")
        c.send(h, "0.5", inlet=1)
        for block, text in enumerate(["1e30", "3e38", "NAN", "INF", "-INF", "441"], start=1):
            c.send(h, text, block=block)
        c.send(h, "NAN", block=8, inlet=1)
        c.send(h, "0.5", block=9, inlet=1)
        cls.cap["hostile"] = c.capture(h)
        cls.res = s.run()

        # Phases across DSP restarts: kept at the same rate (block 2), reset
        # when the rate changes (block 4: the sub-patch goes to 88200 Hz).
        s = Session(sr=SR)
        c = s.case(blocks=8)
        r = c.obj("harmtrain~ 1000")
        c.send(r, "0.3", inlet=1)
        c.send_to("pd", "dsp 0; pd dsp 1", block=2)
        c.send(Box(c, 0), "set 64 1 2", block=4)
        c.send_to("pd", "dsp 0; pd dsp 1", block=4)
        cls.cap["rate"] = c.capture(r)
        cls.rate_res = s.run()

    def out(self, name):
        return self.res[self.cap[name]]

    def test_every_sample_follows_the_model(self):
        m = Model(SR)
        y = self.out("main")
        expect = [m.run(self.freq[:512], self.width[:512])]
        for block in range(8, 17):   # messages act before their block
            if block == 8:
                m.set_harmonics(2)
            if block == 11:
                m.set_harmonics(256)
            if block == 12:
                m.set_harmonics(8)
            seg = slice(block * 64, (block + 1) * 64)
            if block in (14, 15):    # muted: silence, phases held
                expect.append(np.zeros(64, dtype=np.float32))
            else:
                expect.append(m.run(self.freq[seg], self.width[seg]))
        np.testing.assert_array_equal(y, np.concatenate(expect))

    def test_harmonics_message_bounds(self):
        for label in ("bad1", "bad2"):
            with self.subTest(label):
                self.assertEqual(self.res.console_after(label), ["error: harmonic count out of bounds"] *
                                 (2 if label == "bad2" else 1))

    def test_creation_arguments(self):
        for args, count, line in self.created:
            with self.subTest(args=args):
                freq = 220 if args else 0
                m = Model(SR, count)
                np.testing.assert_array_equal(self.out("new " + args), m.run(np.full(256, freq), 0.5))
                if line:
                    self.assertIn(line, self.res.console)
        self.assertTrue(np.abs(self.out("new 220 1")).max() > 0.99)   # one full-scale sine

    def test_width_half_gives_odd_harmonics_with_alternating_signs(self):
        y = self.out("half")[:4410].astype(np.float64)
        t = (np.arange(4410) + 1) * 441 / SR   # the phase advances before it is read
        for h in range(1, 9):
            with self.subTest(harmonic=h):
                amp = 2 * np.mean(y * np.sin(2 * np.pi * h * t))
                quad = 2 * np.mean(y * np.cos(2 * np.pi * h * t))
                expect = {1: 1, 3: -1, 5: 1, 7: -1}.get(h, 0) / 8
                self.assertAlmostEqual(amp, expect, delta=2e-3)
                self.assertAlmostEqual(quad, 0, delta=2e-3)

    def test_width_zero_and_one_are_silent(self):
        np.testing.assert_array_equal(self.out("zero"), 0)
        self.assertLess(np.abs(self.out("one")).max(), 1e-6)
        self.assertGreater(np.abs(self.out("one")).max(), 0)   # table[8192] is not exactly 0

    def test_hostile_frequency_and_width_never_poison_the_phases(self):
        y = self.out("hostile")
        self.assertTrue(np.isfinite(y).all())
        self.assertLessEqual(np.abs(y).max(), 1)
        # After an infinite frequency every phase is back in the table at 0:
        # from block 6 on it plays as a fresh instance would.
        widths = np.repeat(f32([0.5, 0.5, 0, 0.5]), 64)   # a NaN width weighs as 0
        np.testing.assert_array_equal(y[6 * 64:], Model(SR).run(np.full(256, 441), widths))
        np.testing.assert_array_equal(y[8 * 64:9 * 64], 0)

    def test_rate_change_resets_phases_and_a_restart_does_not(self):
        y = self.rate_res[self.cap["rate"]]
        m = Model(SR)
        before = m.run(np.full(256, 1000), 0.3)
        m.set_rate(2 * SR)
        after = m.run(np.full(len(y) - 256, 1000), 0.3)
        np.testing.assert_array_equal(y, np.concatenate([before, after]))


if __name__ == "__main__":
    unittest.main()
