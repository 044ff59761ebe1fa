# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""xfadeswitch~ inside the real pd: the equal-power fade sample by sample
against a model of its counter, a new switch in the middle of a fade,
"fadetime" and its bounds, a rate seen at DSP start, the creation
arguments it refuses, and messages that must not harm it."""

import ctypes
import unittest

import numpy as np

from pdharness import Session

SR = 44100
N = 64
Q = np.float32(1.5707964)

_libm = ctypes.CDLL("libm.so.6")
_libm.sincosf.argtypes = [ctypes.c_float, ctypes.POINTER(ctypes.c_float), ctypes.POINTER(ctypes.c_float)]


def sincosf(a):
    s, c = ctypes.c_float(), ctypes.c_float()
    _libm.sincosf(a, ctypes.byref(s), ctypes.byref(c))
    return np.float32(s.value), np.float32(c.value)


def model(inputs, length, events, rate=SR, fade_time=None, total=None):
    """Output of an instance whose fade is `length` samples long, fed
    `inputs` (one array per inlet) and receiving `events`: a dict from
    sample index to messages ("channel", k) or ("fadetime", ms)."""
    total = total or len(inputs[0])
    cur = prev = counter = 0
    out = np.zeros(total, dtype=np.float32)
    for i in range(total):
        for sel, v in events.get(i, []):
            if sel == "channel":
                k = int(v)
                if 0 <= k < len(inputs) and k != cur:
                    prev, cur, counter = cur, k, length
            else:
                length, counter = int(np.float32(rate) * (np.float32(v) / np.float32(1000))), 0
        a, b = inputs[cur][i], inputs[prev][i]
        if counter < 0:
            out[i] = a
            continue
        frac = np.float32(counter) / np.float32(length) if length else np.float32(0)
        angle = np.float32(float(Q) * (1.0 - float(frac)))
        counter -= 1
        s, c = sincosf(angle)
        out[i] = np.float32(s * a) + np.float32(c * b)
    return out


def noise(n, seed):
    return np.random.default_rng(seed).uniform(-1, 1, n).astype(np.float32)


class XfadeSwitch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        s = Session(sr=SR)
        cls.cases = {}   # name -> (capture, inputs, fade length, events by sample, total)

        def run_case(name, text, inputs, length, sends, blocks, block=N, upsample=1,
                     const_inputs=None, marks=()):
            c = s.case(blocks=blocks, block=block, upsample=upsample)
            for label, blk in marks:     # ahead of the sends of the same block
                c.mark(label, blk)
            o = c.obj(text)
            sources = []
            for k, values in enumerate(inputs):
                if const_inputs is not None:
                    c.send(o, f"{const_inputs[k]}", inlet=k)    # float to an unconnected inlet
                    sources.append(np.full(blocks * block, const_inputs[k], dtype=np.float32))
                else:
                    c.connect(c.signal(values), 0, o, k)
                    sources.append(np.concatenate([values, np.zeros(blocks * block - len(values),
                                                                    dtype=np.float32)]))
            events = {}
            for blk, msg in sends:
                c.send(o, msg, block=blk)
                sel, v = msg.split()
                events.setdefault(blk * block, []).append((sel, float(v)))
            cls.cases[name] = (c.capture(o), sources, length, events, blocks * block)
            return c, o

        # Defaults: eight inputs and 50 ms (2205 samples); channel 7 is the last.
        run_case("default", "xfadeswitch~", [noise(60 * N, k) for k in range(8)], 2205,
                 [(2, "channel 7"), (45, "channel 3")], blocks=60)
        # Two equal constants: the fade bulges to sqrt(2) at its middle.
        run_case("bulge", "xfadeswitch~ 2 10", [None, None], 441, [(1, "channel 1")], blocks=10,
                 const_inputs=[1, 1])
        # A switch to input 2 while the fade from 0 to 1 is half done.
        run_case("midfade", "xfadeswitch~ 3 10", [noise(24 * N, 10 + k) for k in range(3)], 441,
                 [(1, "channel 1"), (4, "channel 2")], blocks=24)
        # Channel rules: truncation, the current index, out of range.
        cls.rules = [("trunc", 1, "channel 2.9", []), ("same", 2, "channel 2", []),
                     ("below", 3, "channel -1", ["xfadeswitch~: channel -1 out of range"]),
                     ("above", 4, "channel 4", ["xfadeswitch~: channel 4 out of range"])]
        run_case("rules", "xfadeswitch~ 4 1", [noise(8 * N, 20 + k) for k in range(4)], 44,
                 [(blk, msg) for _, blk, msg, _ in cls.rules] + [(5, "channel 0")], blocks=8,
                 marks=[(label, blk) for label, blk, _, _ in cls.rules] + [("rules_end", 5)])
        # "fadetime" ends a running fade at once; the new length applies to the next switch.
        run_case("fadetime", "xfadeswitch~ 2 1000", [noise(12 * N, 30), noise(12 * N, 31)], 44100,
                 [(1, "channel 1"), (3, "fadetime 0.1"), (4, "channel 0")], blocks=12)
        # A fade length of 0 switches at once.
        run_case("instant", "xfadeswitch~ 2 0.001", [noise(4 * N, 40), noise(4 * N, 41)], 0,
                 [(1, "channel 1")], blocks=4)
        # Fade-time arguments of 0 or less mean 50 ms.
        for name, arg in [("zero", "0"), ("negative", "-5")]:
            run_case(name, f"xfadeswitch~ 2 {arg}", [None, None], 2205, [(1, "channel 1")],
                     blocks=40, const_inputs=[3, -2])
        # At twice the rate, found at DSP start, 50 ms is 4410 samples.
        run_case("upsampled", "xfadeswitch~ 2", [noise(80 * N, 50), noise(80 * N, 51)], 4410,
                 [(1, "channel 1")], blocks=80, block=128, upsample=2)
        # A fade time too long for the sample count saturates instead of overflowing.
        run_case("huge", "xfadeswitch~ 2 1e39", [None, None], None, [(1, "channel 1")],
                        blocks=4, const_inputs=[1, 0.5])

        # The bounds of "fadetime".
        c = s.case(blocks=16)
        o = c.obj("xfadeswitch~ 2")
        cls.bounds = [("ft_low_ok", "0.1", []), ("ft_high_ok", "1000000", []),
                      ("ft_low_bad", "0.05",
                       ["error: fade time is constrained to 0.1 - 1000000, but you wanted 0.050000"]),
                      ("ft_high_bad", "1000000.1",
                       ["error: fade time is constrained to 0.1 - 1000000, "
                        "but you wanted 1000000.125000"])]
        for blk, (label, v, _) in enumerate(cls.bounds, start=10):
            c.mark(label, blk)
            c.send(o, f"fadetime {v}", block=blk)
        c.mark("ft_end", 15)

        # Creation arguments: the input count, with its limits.
        c = s.case(blocks=2)
        for arg in ["1", "65", "foo", "2", "64", "1e39"]:
            c.obj(f"xfadeswitch~ {arg}")

        # Hostile messages: pd keeps running and the output stays finite.
        c = s.case(blocks=50)
        h = c.obj("xfadeswitch~ 3 5")
        for k in range(3):
            c.connect(c.const(k + 1), 0, h, k)
        hostile = ["channel NAN", "channel INF", "channel -INF", "channel 1e30", "fadetime NAN",
                   "fadetime INF", "fadetime -INF", "fadetime -1", "channel foo", "fadetime",
                   "channel", "dsp", "list 1 2 3", "bang"]
        c.mark("hostile", 20)
        for i, text in enumerate(hostile):
            c.send(h, text, block=21 + i)
        c.mark("hostile_end", 38)
        c.send(h, "channel 2", block=38)
        cls.hostile = c.capture(h)

        cls.res = s.run()

    def out(self, name):
        return self.res[self.cases[name][0]]

    def expected(self, name):
        _, sources, length, events, total = self.cases[name]
        return model(sources, length, events, total=total)

    def test_output_follows_the_fade_model_exactly(self):
        for name in ["default", "midfade", "rules", "fadetime", "instant", "zero", "negative",
                     "bulge"]:
            with self.subTest(name):
                np.testing.assert_array_equal(self.out(name), self.expected(name))

    def test_fade_spans_length_plus_one_samples(self):
        # Input 0 is 3, input 1 is -2: the fade leaves input 0 at its first
        # sample and reaches input 1 at sample length + 1.
        length, start = 2205, N
        for name in ["zero", "negative"]:
            with self.subTest(name):
                y = self.out(name)
                self.assertEqual(y[start], 3)
                self.assertTrue(np.all(y[start + 1:start + length] != -2))
                self.assertAlmostEqual(float(y[start + length]), -2, places=6)
                np.testing.assert_array_equal(y[start + length + 1:], -2)

    def test_default_selects_input_zero_after_one_final_step(self):
        y = self.out("default")
        x0 = self.cases["default"][1][0]
        np.testing.assert_array_equal(y[1:2 * N], x0[1:2 * N])

    def test_equal_constants_bulge_to_sqrt2(self):
        y = self.out("bulge")
        fade = y[N:N + 442]
        self.assertAlmostEqual(float(fade.max()), np.sqrt(2), places=5)
        self.assertIn(int(fade.argmax()), (220, 221))
        self.assertTrue(np.all(fade >= np.float32(1) - 1e-6))
        np.testing.assert_array_equal(y[N + 442:], 1)

    def test_switch_mid_fade_drops_the_faded_out_input_at_once(self):
        y = self.out("midfade")
        _, (x0, x1, x2), _, _, _ = self.cases["midfade"]
        at = 4 * N
        self.assertEqual(y[at], x1[at])                   # the new fade starts on input 1 alone
        np.testing.assert_array_equal(y[at + 442:], x2[at + 442:])

    def test_upsampled_fade_uses_the_dsp_rate(self):
        y = self.out("upsampled")
        _, (x0, x1), _, _, _ = self.cases["upsampled"]
        start = 128
        np.testing.assert_array_equal(y, self.expected("upsampled"))
        np.testing.assert_array_equal(y[start + 4411:], x1[start + 4411:])
        self.assertNotEqual(y[start + 4409], x1[start + 4409])

    def test_fadetime_ends_a_running_fade_and_sets_the_next_one(self):
        y = self.out("fadetime")
        _, (x0, x1), _, _, _ = self.cases["fadetime"]
        self.assertNotEqual(y[3 * N - 1], x1[3 * N - 1])   # still fading
        np.testing.assert_array_equal(y[3 * N + 1:4 * N], x1[3 * N + 1:4 * N])
        np.testing.assert_array_equal(y[4 * N + 5:], x0[4 * N + 5:])  # 0.1 ms: 4 samples + 1

    def test_fade_length_zero_switches_at_once(self):
        y = self.out("instant")
        _, (x0, x1), _, _, _ = self.cases["instant"]
        self.assertAlmostEqual(float(y[N]), float(x1[N]), places=6)
        np.testing.assert_array_equal(y[N + 1:], x1[N + 1:])

    def test_huge_fade_time_starts_a_fade_that_never_moves_visibly(self):
        y = self.out("huge")
        self.assertTrue(np.all(np.isfinite(y)))
        np.testing.assert_allclose(y[N:], 1, atol=1e-6)   # still all previous input

    def test_channel_rules(self):
        for label, _, msg, lines in self.rules:
            with self.subTest(msg):
                self.assertEqual(self.res.console_after(label), lines)

    def test_fadetime_bounds(self):
        for label, v, lines in self.bounds:
            with self.subTest(v):
                self.assertEqual(self.res.console_after(label), lines)

    def test_input_count_limits(self):
        con = self.res.console
        for n in [1, 65, 0, 2147483647]:
            with self.subTest(n):
                i = con.index(f"error: xfadeswitch~: {n} is illegal number of inlets")
                self.assertIn("couldn't create", con[i + 2])
        self.assertEqual(sum("couldn't create" in l for l in con), 4)

    def test_hostile_messages_leave_a_working_object(self):
        y = self.res[self.hostile]
        self.assertTrue(np.all(np.isfinite(y)))
        self.assertEqual(self.res.console_after("hostile_end"), [])
        np.testing.assert_array_equal(y[38 * N + 221:], 3)   # a 5 ms fade: 220 samples + 1
        lines = self.res.console_after("hostile")
        self.assertIn("xfadeswitch~: channel 2147483647 out of range", lines)
        self.assertIn("xfadeswitch~: channel -2147483648 out of range", lines)
        self.assertTrue(any(l.startswith("error: fade time is constrained") and l.endswith("nan")
                            for l in lines))


if __name__ == "__main__":
    unittest.main()
