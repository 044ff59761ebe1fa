# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""echoline~ inside the real pd: where an impulse comes out for each delay
(held, zero, sub-sample, non-finite), feedback with and without "protect",
the one-pole filter across blocks, "inf_hold", "clear", "mute", "show",
"copy_to_buffer", the line set-up (default, too long, under one sample, a new
rate at DSP start) and hostile signals and messages. One pd process runs
every case.

At 44100 Hz the delay coefficient is 44100 * 0.001 rounded once to float,
44.099998, so "10 ms" is 440.99998 samples, not 441."""

import unittest

import numpy as np

from pdharness import Session

SR = 44100


def f32(x):
    return np.float32(x)


def samples(ms, rate=SR):
    """The delay in samples for `ms`, as the object computes it."""
    return f32(f32(rate * 0.001) * f32(ms))


def impulse_response(d, L, n, interpolate=True):
    """Output for a unit impulse at sample 0 with a constant delay of d samples.
    A whole delay G >= 1 reads the sample G ago; G = 0 reads the slot about to
    be written, L samples ago, blended toward the previous sample."""
    d = f32(d)
    if not d > 0:
        d = f32(0)
    if d >= L:
        d = f32(L - 1)
    G = int(np.floor(d))
    frac = f32(d - f32(G)) if interpolate else f32(0)
    y = np.zeros(n, dtype=np.float32)
    y[G if G >= 1 else L] = f32(1) + (f32(0) - f32(1)) * frac
    y[G + 1] += f32(0) + (f32(1) - f32(0)) * frac
    return y


class EchoLine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        s = Session(sr=SR)
        cls.cap = {}

        # Impulse responses: (label, creation, delay sent to the middle inlet,
        # delay in samples, line length, interpolation).
        c = s.case(blocks=40)
        imp = c.signal([1.0])
        cls.impulses = [
            ("zero", "echoline~", "0", 0, 2205, True),
            ("held", "echoline~", "1e9", 1e9, 2205, True),
            ("just under max", "echoline~", "50", samples(50), 2205, True),
            ("inf", "echoline~", "INF", 1e9, 2205, True),
            ("nan", "echoline~", "NAN", float("nan"), 2205, True),
            ("-inf", "echoline~", "-INF", 0, 2205, True),
            ("negative", "echoline~", "-5", 0, 2205, True),
            ("10 ms", "echoline~", "10", samples(10), 2205, True),
            ("sub-sample", "echoline~", "0.01", samples(0.01), 2205, True),
            ("10 ms, no interpolation", "echoline~", "10", samples(10), 2205, False),
            ("10 ms, fourth argument 0", "echoline~ 50 0 0 0", "10", samples(10), 2205, False),
            ("10 ms by argument", "echoline~ 50 10", None, samples(10), 2205, True),
            ("interpolation from argument", "echoline~ 50 0.01 0 1", None, samples(0.01), 2205, True),
            ("negative maximum", "echoline~ -5", "3", 0, 1, True),
            ("sub-sample maximum", "echoline~ 0.01", "1e9", 0, 1, True),
        ]
        for label, creation, delay, _, _, interp in cls.impulses:
            o = c.obj(creation)
            c.connect(imp, 0, o, 0)
            if delay is not None:
                c.send(o, delay, inlet=1)
            if not interp and creation == "echoline~":
                c.send(o, "interpolate 0")
            cls.cap["imp " + label] = c.capture(o)

        # Feedback: echoes every 43 samples (a 1 ms line held at L - 1),
        # each the last times the effective gain.
        c = s.case(blocks=6)
        imp = c.signal([1.0])
        cls.feedbacks = [(1, 1.5, 0.99), (1, -3, -0.99), (0, 1.5, 1.5), (0, -3, -3), (1, 0.5, 0.5)]
        for protect, g, _ in cls.feedbacks:
            o = c.obj("echoline~ 1 1e9")
            c.connect(imp, 0, o, 0)
            c.send(o, f"protect {protect}")
            c.send(o, f"{g}", inlet=2)
            cls.cap[f"fb {protect} {g}"] = c.capture(o)
            if (protect, g) == (1, 1.5):
                c.mark("show clamped", 5)
                c.send(o, "show", block=5)

        # "show" before the first block reports the creation arguments.
        c = s.case(blocks=4)
        c.mark("show args", 0)
        o = c.obj("echoline~ 100 10 0.5")
        c.send(o, "show")
        c.mark("show run", 2)
        c.send(o, "show", block=2)

        # The filter, its memory running across blocks.
        c = s.case(blocks=10)
        noise = c.noise(640, seed=1)
        cls.coefs = [1, 0.5, 3, -0.49]
        for coef in cls.coefs:
            o = c.obj("echoline~ 1 1e9")
            c.connect(noise, 0, o, 0)
            c.send(o, "filter 1")
            if coef != 0.5:
                c.send(o, f"coef {coef}")
            cls.cap[f"filter {coef}"] = c.capture(o)
        # Coefficients at or below -0.5 put the pole on or past the unit
        # circle: refused, the previous one (1) stays.
        cls.refused = ["-0.5", "-0.6", "-1", "-1e30", "NAN", "-INF", "INF"]
        c.mark("refused", block=1)
        for coef in cls.refused:
            o = c.obj("echoline~ 1 1e9")
            c.connect(noise, 0, o, 0)
            c.send(o, "filter 1")
            c.send(o, "coef 1")
            c.send(o, f"coef {coef}", block=1)
            cls.cap[f"refused {coef}"] = c.capture(o)
        cls.noise1 = np.random.default_rng(1).uniform(-1, 1, 640).astype(np.float32)

        # Overflows inside the object: a huge coefficient meeting a huge
        # filter memory, and interpolation between neighbours of +-3e38.
        c = s.case(blocks=6)
        o = c.obj("echoline~ 1 1e9")
        c.connect(c.const(1e30), 0, o, 0)
        c.send(o, "filter 1")
        c.send(o, "coef 1")
        c.send(o, "coef 1e30", block=3)
        cls.cap["filter overflow"] = c.capture(o)
        o = c.obj("echoline~ 1 0.5")
        c.connect(c.signal(np.tile(np.float32([3e38, -3e38]), 160)), 0, o, 0)
        cls.cap["interpolation overflow"] = c.capture(o)

        # inf_hold from block 2 to 5; mute from block 2 to 4 beside an
        # unmuted twin fed the same input with the muted stretch cut out.
        c = s.case(blocks=12)
        x = np.random.default_rng(2).uniform(-1, 1, 768).astype(np.float32)
        cls.noise2 = x
        h = c.obj("echoline~ 1")
        c.connect(c.signal(x), 0, h, 0)
        c.send(h, "inf_hold 1", block=2)
        c.send(h, "inf_hold 0", block=5)
        cls.cap["hold"] = c.capture(h)
        cl = c.obj("echoline~ 1")
        c.connect(c.signal(x), 0, cl, 0)
        c.send(cl, "clear", block=2)
        cls.cap["cleared"] = c.capture(cl)
        m = c.obj("echoline~ 1 0.5 0.5")
        c.connect(c.signal(x), 0, m, 0)
        c.send(m, "mute 1", block=2)
        c.send(m, "mute 0", block=4)
        cls.cap["muted"] = c.capture(m)
        t = c.obj("echoline~ 1 0.5 0.5")
        c.connect(c.signal(np.concatenate([x[:128], x[256:]])), 0, t, 0)
        cls.cap["twin"] = c.capture(t)

        # copy_to_buffer after 128 samples of a ramp through a 44-slot line.
        c = s.case(blocks=8)
        c.table("short", np.full(10, 9.0))
        c.table("long", np.full(60, 9.0))
        o = c.obj("echoline~ 1")
        c.connect(c.signal(np.arange(1, 129)), 0, o, 0)
        c.send(o, "copy_to_buffer short", block=2)
        c.send(o, "copy_to_buffer long", block=2)
        c.mark("missing", 3)
        c.send(o, "copy_to_buffer nosuch", block=3)
        c.mark("unnamed", 4)
        c.send(o, "copy_to_buffer", block=4)
        c.send(o, "copy_to_buffer 5", block=4)
        for name in ("short", "long"):
            play = c.obj(f"tabplay~ {name}")
            c.send(play, "bang", block=5)
            cls.cap["table " + name] = c.capture(play)

        # Line set-up: a maximum too long, and a DSP rate twice the creation rate.
        c = s.case(blocks=2)
        cls.cap["long"] = c.capture(c.obj("echoline~ 5000000"))
        c = s.case(blocks=72, block=128, upsample=2)
        imp = c.signal([1.0])
        for label, delay in (("2x held", "1e9"), ("2x 10 ms", "10")):
            o = c.obj("echoline~")
            c.connect(imp, 0, o, 0)
            c.send(o, delay, inlet=1)
            cls.cap[label] = c.capture(o)

        # Hostile signals: non-finite and huge values in every inlet, a
        # filter near its stability edge; then zero input and no feedback.
        c = s.case(blocks=30)
        rng = np.random.default_rng(3)
        bad = np.array([np.nan, np.inf, -np.inf, 1e38, -1e38], dtype=np.float32)
        xin = rng.uniform(-1, 1, 640).astype(np.float32)
        xin[[5, 70, 200, 333, 500]] = bad
        dly = rng.uniform(-1e6, 1e6, 640).astype(np.float32)
        dly[[3, 64, 65, 300, 301]] = bad
        fb = rng.uniform(-1e3, 1e3, 640).astype(np.float32)
        fb[[7, 100, 130, 400, 401]] = bad
        h = c.obj("echoline~ 2")
        c.wire((c.signal(xin), 0, h, 0), (c.signal(dly), 0, h, 1), (c.signal(fb), 0, h, 2))
        c.send(h, "filter 1")
        c.mark("hostile", 6)
        for i, text in enumerate(["coef -0.4999", "protect 1e39", "interpolate -1e39", "mute NAN",
                                  "inf_hold -INF", "inf_hold 0", "copy_to_buffer -1e39", "coef 0.5",
                                  "clear", "show", "protect NAN", "coef INF", "coef 1"]):
            c.send(h, text, block=2 + i)
        c.send(h, "filter 0", block=20)
        c.send(h, "filter 1", block=26)
        cls.cap["hostile"] = c.capture(h)

        cls.res = s.run()

    def out(self, name):
        return self.res[self.cap[name]]

    def test_impulse_comes_out_where_the_delay_says(self):
        for label, _, _, d, L, interp in self.impulses:
            with self.subTest(label):
                y = self.out("imp " + label)
                np.testing.assert_array_equal(y, impulse_response(d, L, len(y), interp))

    def test_ten_ms_is_just_under_441_samples(self):
        y = self.out("imp 10 ms")
        frac = f32(f32(44.099998) * f32(10)) - f32(440)
        self.assertEqual(y[441], frac)
        self.assertGreater(y[441], 0.9999)
        self.assertEqual(y[440], f32(1) - frac)

    def test_feedback_repeats_with_protect_clamping(self):
        for protect, g, effective in self.feedbacks:
            with self.subTest(protect=protect, feedback=g):
                y = self.out(f"fb {protect} {g}")
                expect = np.zeros(len(y), dtype=np.float32)
                a = f32(1)
                for t in range(43, len(y), 43):
                    expect[t] = a
                    a = a * f32(effective) + f32(0)
                np.testing.assert_array_equal(y, expect)

    def test_show_reports_arguments_then_last_values(self):
        self.assertEqual(self.res.console_after("show args"), ["feedback 0.500000 delay 10.000000"])
        self.assertEqual(self.res.console_after("show run"),
                         ["feedback 0.500000 delay %f" % samples(10)])
        self.assertEqual(self.res.console_after("show clamped"), ["feedback 0.990000 delay 43.000000"])

    def test_filter_runs_on_across_blocks(self):
        raw = np.concatenate([np.zeros(43, np.float32), self.noise1])
        for coef in self.coefs:
            with self.subTest(coef=coef):
                y = self.out(f"filter {coef}")
                c = f32(coef)
                expect = np.zeros(len(y), dtype=np.float32)
                mem = f32(0)
                for t in range(len(y)):
                    mem = f32(np.float64(mem * c + raw[t]) / (np.float64(c) + 1.0))
                    expect[t] = mem
                np.testing.assert_array_equal(y, expect)
        y = self.out("filter 1")
        self.assertEqual(y[64], f32((y[63] + self.noise1[64 - 43]) / 2))

    def test_unstable_coefficients_are_refused(self):
        for coef in self.refused:
            with self.subTest(coef=coef):
                np.testing.assert_array_equal(self.out(f"refused {coef}"), self.out("filter 1"))
        shown = {"NAN": "-nan", "-INF": "-inf", "INF": "inf"}   # pd's NaN here has its sign set
        self.assertEqual(self.res.console_after("refused"), [
            f"error: echoline~: coef {shown.get(coef) or '%g' % float(coef)} would make the filter"
            " unstable, keeping 1" for coef in self.refused])

    def test_overflow_inside_leaves_silence_not_infinity(self):
        y = self.out("filter overflow")
        self.assertTrue(np.all(np.isfinite(y)))
        self.assertEqual(y[100], f32(1e30))         # the mean of 1e30 and 1e30
        y = self.out("interpolation overflow")
        self.assertTrue(np.all(np.isfinite(y)))
        self.assertTrue(np.any(y != 0))

    def test_inf_hold_loops_the_line_then_resumes_at_its_position(self):
        y, x, L = self.out("hold"), self.noise2, 44
        t0, t1 = 128, 320
        expect = np.concatenate([np.zeros(L, np.float32), x])[:len(y)]
        for t in range(t0, t1 + L):
            expect[t] = x[t0 - L + (t - t0) % L]
        np.testing.assert_array_equal(y, expect)

    def test_clear_empties_the_line(self):
        y, x, L = self.out("cleared"), self.noise2, 44
        expect = np.concatenate([np.zeros(L, np.float32), x])[:len(y)]
        expect[128:128 + L] = 0
        np.testing.assert_array_equal(y, expect)

    def test_mute_outputs_silence_and_freezes_the_line(self):
        y, twin = self.out("muted"), self.out("twin")
        np.testing.assert_array_equal(y[:128], twin[:128])
        np.testing.assert_array_equal(y[128:256], 0)
        np.testing.assert_array_equal(y[256:], twin[128:-128])
        self.assertTrue(np.any(y[256:] != 0))

    def test_copy_to_buffer_copies_line_memory_in_order(self):
        line = np.zeros(46, np.float32)
        for j in range(44):
            line[j] = j + 44 * ((127 - j) // 44) + 1    # last ramp value written to slot j
        for name, expect in (("short", line[:10]), ("long", np.concatenate([line, np.zeros(14)]))):
            with self.subTest(name):
                y = self.out("table " + name)[320:320 + len(expect)]
                np.testing.assert_array_equal(y, expect)

    def test_copy_to_buffer_without_a_table(self):
        self.assertEqual(self.res.console_after("missing"),
                         ["error: echoline~: nosuch: no such array", "could not find buffer"])
        self.assertEqual(self.res.console_after("unnamed"),
                         ["could not find buffer", "could not find buffer"])

    def test_too_long_maximum_is_clamped_and_runs(self):
        lines = self.res.console
        i = lines.index("error: echoline~: 5000000.000000 is too long, delay time set to max of 3600000.000000")
        self.assertFalse(any("couldn't create" in l for l in lines[i:i + 3]))
        np.testing.assert_array_equal(self.out("long"), 0)

    def test_new_rate_at_dsp_start_rebuilds_the_line(self):
        y = self.out("2x held")
        np.testing.assert_array_equal(y, impulse_response(1e9, 4410, len(y)))
        y = self.out("2x 10 ms")
        np.testing.assert_array_equal(y, impulse_response(samples(10, 2 * SR), 4410, len(y)))

    def test_hostile_values_never_stay(self):
        y = self.out("hostile")
        np.testing.assert_array_equal(y[20 * 64 + 2 * 88:26 * 64], 0)   # line empty again
        self.assertTrue(np.all(np.isfinite(y)))                          # nothing non-finite leaves
        self.assertEqual(self.res.console_after("hostile"),
                         ["could not find buffer", "feedback 0.000000 delay 0.000000",
                          "error: echoline~: coef inf would make the filter unstable, keeping 0.5"])


if __name__ == "__main__":
    unittest.main()
