# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""lowrec~ inside the real pd: recording, playing, looping and dumping the
function, the sync outlet, "info" after resizes, a buffer that never falls
below one slot, and hostile values. One pd process runs every case.

At 44100 Hz a function rate of 689.0625 (44100 / 64) steps the position by
exactly 1/64 per host sample, so slot i records host sample 64 i and every
expected value below is exact."""

import unittest

import numpy as np

from pdharness import Session

SR = 44100
K = "689.0625"
L = 13                      # trunc(689.0625 * 0.02)


def f32(x):
    return np.asarray(x, dtype=np.float32)


class LowRec(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        s = Session(sr=SR)
        ramp = np.arange(1, 4001)             # input sample n is n + 1
        cls.cap = {}

        # One object through every mode; block numbers are 64-sample blocks.
        c = s.case(blocks=56)
        a = c.obj(f"lowrec~ {K} 20")
        c.connect(c.signal(ramp), 0, a, 0)
        c.send(a, "record", block=0)
        c.send(a, "dump", block=14)
        c.send(a, "play", block=16)
        c.send(a, "speed -1", block=31)
        c.send(a, "play", block=31)
        c.send(a, "speed 2", block=34)
        c.send(a, "loop", block=34)
        c.send(a, "stop", block=46)
        c.send(a, "speed -1", block=48)
        c.send(a, "loop", block=48)
        cls.cap["a"] = c.capture(a, 0)
        cls.cap["a_sync"] = c.capture(a, 1)

        # A one-slot buffer fed by a float on the unconnected inlet.
        one = c.obj("lowrec~ 128 0.5")
        c.send(one, "0.25")
        c.send(one, "record")
        c.send(one, "dump", block=8)
        c.send(one, "loop", block=10)
        cls.cap["one"] = c.capture(one)

        # "info" after creation, resizes and refused resizes.
        c = s.case(blocks=12)
        b = c.obj("lowrec~")
        cls.infos = [
            ("defaults", None, ["function length is 1280 samples", "function sampling rate is 128.00",
                                "function byte size is 5120", "function duration is 10.00 seconds"]),
            ("tiny", "size 0.5", ["function length is 1 samples", "function sampling rate is 128.00",
                                  "function byte size is 4", "function duration is 0.00 seconds"]),
            ("slow", "ksrate 0", ["function length is 1 samples", "function sampling rate is 1.00",
                                  "function byte size is 4", "function duration is 0.00 seconds"]),
            ("resize", "size 2000", ["function length is 2 samples", "function sampling rate is 1.00",
                                     "function byte size is 8", "function duration is 2.00 seconds"]),
            ("huge", "size 1e30", ["error: lowrec~: function of 1e+27 samples is too long (at most 16777216)",
                                   "function length is 2 samples", "function sampling rate is 1.00",
                                   "function byte size is 8", "function duration is 2.00 seconds"]),
            ("hugek", "ksrate 1e39", ["error: lowrec~: function of inf samples is too long (at most 16777216)",
                                      "function length is 2 samples", "function sampling rate is 1.00",
                                      "function byte size is 8", "function duration is 2.00 seconds"]),
            ("nanspeed", "speed NAN", ["error: lowrec~: speed must be a finite number"]),
        ]
        for block, (label, message, _) in enumerate(cls.infos, start=1):
            c.mark(label, block)
            if message:
                c.send(b, message, block=block)
            if not label.endswith("speed"):
                c.send(b, "info", block=block)
        c.obj("lowrec~ 1e39")
        c.obj("lowrec~ 128 1e30")

        # Hostile values while looping over noise: outputs stay finite.
        c.mark("hostile", 9)
        h = c.obj("lowrec~ 64 50")
        c.connect(c.noise(768, seed=3), 0, h, 0)
        c.send(h, "record")
        c.send(h, "loop", block=4)
        for i, text in enumerate(["speed 1e30", "speed -1e30", "size NAN", "ksrate NAN", "size foo",
                                  "ksrate -1e39", "speed 1e39", "speed", "size -5", "ksrate 3e9"]):
            c.send(h, text, block=10 + i % 2)
        c.send(h, "play", block=11)
        cls.cap["h"] = c.capture(h, 0)
        cls.cap["h_sync"] = c.capture(h, 1)
        # Speed times a function rate above the host's overflows a float.
        fast = c.obj("lowrec~ 88200 10")
        c.send(fast, "speed 3e38")
        c.send(fast, "play")
        c.send(fast, "loop", block=2)
        c.send(fast, "speed -3e38", block=4)
        c.send(fast, "play", block=6)
        cls.cap["fast"] = c.capture(fast, 0)
        cls.cap["fast_sync"] = c.capture(fast, 1)

        # DSP at twice the creation rate: the position step follows the block's rate.
        c = s.case(blocks=16, block=128, upsample=2)
        d = c.obj(f"lowrec~ {K} 20")
        c.connect(c.signal(ramp), 0, d, 0)
        c.send(d, "record")
        c.send(d, "dump", block=14)
        cls.cap["d"] = c.capture(d, 0)
        cls.cap["d_sync"] = c.capture(d, 1)

        cls.res = s.run()

        # A long recording at 48 kHz: 600000 slots at 1000 per second. A float
        # position rose unevenly (steps rounded to its spacing) and froze at
        # slot 2^19, so the recording never ended. The sync outlet is read at
        # the end of chosen 1024-sample blocks; recording ends after block 28125.
        s = Session(sr=48000)
        c = s.case(blocks=28200, block=1024)
        rec = c.obj("lowrec~ 1000 600000")
        c.connect(c.const(1), 0, rec, 0)
        c.send(rec, "record")
        snap = c.obj("snapshot~")
        c.connect(rec, 1, snap, 0)
        cls.long_checks = [1000, 3000, 8000, 13000, 16000, 20000, 24000, 28120, 28130, 28190]
        for block in cls.long_checks:
            c.send(snap, "bang", block=block)
        cls.long_sync = c.capture_floats(snap)
        cls.res_long = s.run()

    def out(self, name):
        return self.res[self.cap[name]]

    def test_long_recording_keeps_its_pace_and_ends(self):
        sync = self.res_long[self.long_sync]
        self.assertEqual(len(sync), len(self.long_checks))
        expect = [b * 1024 / 48 / 600000 if b <= 28125 else 0 for b in self.long_checks]
        np.testing.assert_allclose(sync, expect, rtol=1e-6, atol=0)

    def test_record_keeps_the_first_sample_of_each_slot_and_passes_input(self):
        y, sync = self.out("a"), self.out("a_sync")
        n = np.arange(833)
        np.testing.assert_array_equal(y[:833], n + 1)              # through the ending sample
        np.testing.assert_array_equal(sync[:833], f32((n + 1) / 64) / f32(L))
        self.assertAlmostEqual(float(sync[0]), 1 / (64 * L), places=9)
        self.assertGreater(sync[832], 1)
        np.testing.assert_array_equal(y[833:896], 0)
        np.testing.assert_array_equal(sync[833:896], 0)

    def test_dump_sends_every_slot_once_then_silence(self):
        for name, start, step in [("a", 14 * 64, 64), ("d", 14 * 128, 128)]:
            with self.subTest(name):
                y = self.out(name)
                np.testing.assert_array_equal(y[start:start + L], step * np.arange(L) + 1)
                np.testing.assert_array_equal(y[start + L:start + L + 50], 0)
        sync = self.out("a_sync")
        np.testing.assert_array_equal(sync[896:896 + L], f32(np.arange(1, L + 1)) / f32(L))

    def test_play_steps_through_then_holds_the_last_slot_once(self):
        y, sync = self.out("a"), self.out("a_sync")
        m = np.arange(833)
        np.testing.assert_array_equal(y[1024:1024 + 833], 64 * np.minimum(m // 64, L - 1) + 1)
        np.testing.assert_array_equal(sync[1024:1024 + 833], f32((m + 1) / 64) / f32(L))
        np.testing.assert_array_equal(y[1024 + 833:1984], 0)

    def test_play_backward_sends_the_first_slot_until_minus_one(self):
        y = self.out("a")
        np.testing.assert_array_equal(y[1984:1984 + 65], 1)
        np.testing.assert_array_equal(y[1984 + 65:2176], 0)

    def test_loop_at_double_speed_restarts_at_slot_zero(self):
        y = self.out("a")
        j = np.arange(2944 - 2176) % 417          # 13 slots of 32 samples, then the restart
        expect = np.where(j < 416, 64 * (j // 32) + 1, 1)
        np.testing.assert_array_equal(y[2176:2944], expect)
        np.testing.assert_array_equal(y[2944:3072], 0)   # stopped

    def test_loop_backward_wraps_to_the_last_slot(self):
        y = self.out("a")[3072:]
        last = 64 * (L - 1) + 1
        np.testing.assert_array_equal(y[:64], 1)
        np.testing.assert_array_equal(y[64:66], last)
        np.testing.assert_array_equal(y[66:130], last - 64)

    def test_one_slot_buffer_and_float_input(self):
        y = self.out("one")
        self.assertEqual(y[8 * 64], np.float32(0.25))
        np.testing.assert_array_equal(y[8 * 64 + 1:10 * 64], 0)
        np.testing.assert_array_equal(y[10 * 64:], np.float32(0.25))

    def test_info_after_resizes(self):
        for label, message, lines in self.infos:
            with self.subTest(label=label, message=message):
                self.assertEqual(self.res.console_after(label), lines)

    def test_creation_refuses_a_buffer_too_long(self):
        con = self.res.console
        for line in ["error: lowrec~: function of inf samples is too long (at most 16777216)",
                     "error: lowrec~: function of 1.28e+29 samples is too long (at most 16777216)"]:
            i = con.index(line)
            self.assertIn("couldn't create", con[i + 2])

    def test_hostile_values_keep_outputs_finite(self):
        for name in ("h", "h_sync", "fast", "fast_sync"):
            self.assertTrue(np.all(np.isfinite(self.out(name))), name)
        self.assertIn("error: lowrec~: speed must be a finite number", self.res.console_after("hostile"))


if __name__ == "__main__":
    unittest.main()
