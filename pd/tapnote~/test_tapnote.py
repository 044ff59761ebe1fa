# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""tapnote~ inside the real pd: what a note reads and how it is shaped, the
notes it refuses and the lines it prints, mute, and tables that are missing,
renamed or shrink under a playing note. One pd process runs every case."""

import unittest

import numpy as np

from pdharness import Session

SR = 44100
N = 64


def f32(x):
    return np.float32(x)


class TapNote(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        s = Session(sr=SR)
        cls.cap = {}

        # Reading: a ramp table (t[i] = i) shows which frames a note reads;
        # a taper of 0.001 ms is 0 samples long, so the gain is the amplitude.
        c = s.case(blocks=72)
        c.table("ramp", np.arange(176401))
        c.table("ones", np.ones(10000))
        fwd = c.obj("tapnote~ ramp 1 0.001")
        c.send(fwd, "list 0 100 2 1")
        rev = c.obj("tapnote~ ramp 2 0.001")
        c.send(rev, "list 4000 100 -1 1")        # starts on the last frame
        shaped = c.obj("tapnote~ ones 1 10")
        c.send(shaped, "list 0 100 1 1")
        default = c.obj("tapnote~ ones 1 0")
        c.send(default, "taper 0")
        c.send(default, "taper -3")
        c.send(default, "list 0 50 1 1")
        retaper = c.obj("tapnote~ ones 1 10")
        c.send(retaper, "list 0 100 1 1")
        c.send(retaper, "taper 1", block=1)
        for name, box, outlet in [("fwd", fwd, 0), ("rev", rev, 0), ("rev2", rev, 1),
                                  ("shaped", shaped, 0), ("default", default, 0),
                                  ("retaper", retaper, 0)]:
            cls.cap[name] = c.capture(box, outlet)

        # Refused notes and their lines, from a verbose and a quiet instance.
        c = s.case(blocks=90)
        c.table("edge", np.ones(4411))           # last frame 4410
        loud = c.obj("tapnote~ edge 1 1")
        quiet = c.obj("tapnote~ edge 1 1")
        half = c.obj("tapnote~ edge 1 1")
        c.send(loud, "verbose 1")
        c.send(half, "verbose 0.7")
        cls.refusals = [
            ("late", "list 1000 1 1 1", ["tapnote~: bad start time"]),
            ("early", "list -1 1 1 1", ["tapnote~: bad start time"]),
            ("long", "list 0 100.1 1 1", ["tapnote~: bad end time"]),
            ("before", "list 10 100 -1 1", ["tapnote~: bad end time"]),
            ("still", "list 0 0 0 1", ["zero increment!"]),
            ("short", "list 0 1", ["improper note data",
                                   "notelist parameters: skiptime, duration, increment, amplitude",
                                   "zero increment!"]),
            ("lastframe", "list 0 100 1 0.5", []),
            ("busy", "list 0 10 1 1", ["error: object still playing - cannot add note!"]),
        ]
        for block, (label, note, _) in enumerate(cls.refusals, start=1):
            c.mark(label, block)
            for box in (loud, quiet, half):
                c.send(box, note, block=block)
        c.mark("again", 77)
        c.send(loud, "list 0 10 1 1", block=77)   # the first note ended in block 75
        cls.cap["loud"] = c.capture(loud)
        c.obj("tapnote~ edge 3 10")

        # Mute keeps the note's place; 0.7 truncates to 0, -1 mutes.
        c = s.case(blocks=8)
        c.table("flat", np.ones(1000))
        m = c.obj("tapnote~ flat 1 0.001")
        c.send(m, "list 0 5 1 1")                 # 220 samples
        c.send(m, "mute 1", block=1)
        c.send(m, "mute 0.7", block=3)
        cls.cap["mute"] = c.capture(m)
        m2 = c.obj("tapnote~ flat 1 0.001")
        c.send(m2, "mute -1")
        c.send(m2, "list 0 5 1 1")
        cls.cap["mute2"] = c.capture(m2)

        # DSP runs at twice the creation rate: the taper follows it.
        c = s.case(blocks=4, block=128, upsample=2)
        c.table("fast", np.ones(10000))
        up = c.obj("tapnote~ fast 1 10")
        c.send(up, "list 0 100 1 1")
        cls.cap["up"] = c.capture(up)

        # Six seconds into a long table, even a double position cannot move
        # by 1e-12 (span 1 frame): the note ends there instead of sounding (and
        # refusing notes) for good.
        c = s.case(blocks=20)
        c.table("long", np.ones(300000))
        slow = c.obj("tapnote~ long 1 0.001")
        c.send(slow, "verbose 1")
        c.send(slow, "list 6000 3e10 1e-12 1")
        c.mark("unstuck", 10)
        c.send(slow, "list 0 10 1 1", block=10)
        cls.cap["slow"] = c.capture(slow)

        # Hostile messages: pd keeps running and the output stays finite.
        c = s.case(blocks=40)
        c.table("calm", np.ones(5000))
        h = c.obj("tapnote~ calm 1 10")
        c.obj("tapnote~ calm 1e39 10")
        c.obj("tapnote~ calm 1 -1e39")
        c.obj("tapnote~ calm 1 1e39")
        c.send(h, "verbose 1")
        hostile = ["list NAN 100 1 1", "list 0 NAN 1 1", "list 0 100 INF 1", "list 0 100 1 -INF",
                   "list 1e30 1e30 1e30 1e30", "list -1e30 5 -1e30 1", "list foo bar 1 1",
                   "list", "taper NAN", "taper -INF", "taper 1e39", "mute NAN", "mute 1e30",
                   "verbose 1e39", "verbose foo", "taper", "list 0 1 1e30 1", "list 0 1e30 1 1"]
        c.mark("hostile", 10)                   # fences these lines off the ones above
        for i, text in enumerate(hostile):
            c.send(h, text, block=12 + i // 4)
        c.send(h, "taper 10", block=18)
        c.send(h, "mute 0", block=18)
        c.mark("after", 30)
        c.send(h, "list 0 10 1 1", block=30)
        cls.cap["hostile"] = c.capture(h)

        # Fractional increments on a short noise table, forward and backward,
        # with tapers: checked against the formulas evaluated exactly.
        c = s.case(blocks=72)
        cls.noise = np.random.default_rng(5).uniform(-1, 1, 10000).astype(np.float32)
        c.table("noise", cls.noise)
        cls.frac_notes = {"frac_fwd": (10, 0.7), "frac_rev": (150, -0.7), "frac_fast": (20, 1.3)}
        for name, (skip, incr) in cls.frac_notes.items():
            box = c.obj("tapnote~ noise 1 10")
            c.send(box, f"list {skip} 100 {incr} 1")
            cls.cap[name] = c.capture(box)

        cls.res = s.run()

        # Tables that are missing, renamed or shrink. Each of these restarts
        # DSP and reprints the missing table's lines, so they get their own pd.
        s = Session(sr=SR)
        c = s.case(blocks=16)
        missing = c.obj("tapnote~ nosuch 1 10")
        c.mark("nobuf", 1)
        c.send(missing, "list 0 10 1 1", block=1)
        cls.cap["missing"] = c.capture(missing)
        c.table("shrink", np.ones(10000))
        sh = c.obj("tapnote~ shrink 1 0.001")
        c.send(sh, "list 0 200 1 1")
        c.send_to("shrink", "resize 100", block=3)
        cls.cap["shrink"] = c.capture(sh)
        c.table("doomed", np.ones(1000))
        doomed = c.obj("tapnote~ doomed 1 10")
        c.send_to("doomed", "rename elsewhere", block=5)
        c.mark("renamed", 6)
        c.send(doomed, "list 0 10 1 1", block=6)   # the lookup finds the array gone
        c.mark("back", 8)
        c.send_to("elsewhere", "rename doomed", block=8)
        c.send(doomed, "list 0 1 1 1", block=9)    # found again: a 44-sample note
        c.mark("gone again", 10)
        c.send_to("doomed", "rename elsewhere", block=11)
        c.send(doomed, "list 0 10 1 1", block=12)
        cls.cap["doomed"] = c.capture(doomed)
        cls.res2 = s.run()

        # Far into a long table (4.32 M frames in, at 48 kHz) a float position
        # swallowed part of each step: 0.7 advanced 0.5 frames per sample.
        s = Session(sr=48000)
        c = s.case(blocks=80)
        c.table("vast", np.arange(4500000))
        far = c.obj("tapnote~ vast 1 0.001")
        c.send(far, "list 90000 100 0.7 1")
        cls.cap["far"] = c.capture(far)
        cls.res3 = s.run()

    def out(self, name):
        cap = self.cap[name]
        for res in (self.res, self.res2, self.res3):
            if cap.case.session is res.session:
                return res[cap]
        raise KeyError(name)

    def test_forward_note_reads_frames_at_its_speed(self):
        y = self.out("fwd")
        np.testing.assert_array_equal(y[:4410], 2 * np.arange(4410, dtype=np.float32))
        np.testing.assert_array_equal(y[4410:], 0)

    def test_reverse_note_from_the_last_frame_stays_inside_the_table(self):
        y = self.out("rev")
        np.testing.assert_array_equal(y[:4410], 176400 - np.arange(4410, dtype=np.float32))
        np.testing.assert_array_equal(y[4410:], 0)
        np.testing.assert_array_equal(self.out("rev2"), 0)

    def test_taper_shapes_both_ends(self):
        for name, T, samples in [("shaped", 441, 4410), ("default", 220, 2205), ("up", 882, 512)]:
            with self.subTest(name):
                y = self.out(name)
                k = np.arange(min(T, len(y)), dtype=np.float32)
                np.testing.assert_array_equal(y[:T], k / f32(T))
                if samples > 2 * T:
                    np.testing.assert_array_equal(y[T:samples - T], 1)
                    tail = np.arange(samples - T, samples, dtype=np.float32)
                    np.testing.assert_array_equal(y[samples - T:samples], (f32(samples) - tail) / f32(T))
                    np.testing.assert_array_equal(y[samples:], 0)

    def test_taper_message_changes_the_rest_of_the_note(self):
        y = self.out("retaper")
        np.testing.assert_array_equal(y[:64], np.arange(64, dtype=np.float32) / f32(441))
        np.testing.assert_array_equal(y[64:4410 - 44], 1)

    def test_refused_notes_print_only_when_verbose(self):
        for label, note, lines in self.refusals:
            with self.subTest(label=label, note=note):
                self.assertEqual(self.res.console_after(label), lines)

    def test_accepted_note_ending_on_the_last_frame_plays_then_frees_the_object(self):
        y = self.out("loud")
        start = 7 * N                             # "lastframe" arrived before block 7
        self.assertTrue(np.all(y[start + 1:start + 4410] > 0))
        np.testing.assert_array_equal(y[start + 4410:77 * N], 0)
        self.assertEqual(self.res.console_after("again"), [])
        self.assertTrue(np.all(y[77 * N + 1:77 * N + 441] > 0))

    def test_missing_table(self):
        con = self.res2.console
        i = con.index("error: tapnote~: nosuch: no such array")
        self.assertEqual(con[i + 1], "tapnote~: bad channel spec: 0, cannot initiate dsp code")
        self.assertEqual(self.res2.console_after("nobuf")[:2],
                         ["error: tapnote~: nosuch: no such array", "tapnote~: no valid buffer yet"])
        np.testing.assert_array_equal(self.out("missing"), 0)

    def test_renamed_table_reports_invalid_buffer_once_each_time_it_is_lost(self):
        lost = ["error: tapnote~: doomed: no such array", "tapnote~: no valid buffer yet",
                "invalid buffer"]
        self.assertEqual(self.res2.console_after("renamed"), lost)      # blocks 6 and 7: once
        self.assertEqual(self.res2.console_after("back"), [])
        self.assertEqual(self.res2.console_after("gone again"), lost)   # blocks 12 to 15: once
        self.assertEqual(self.res2.console.count("invalid buffer"), 2)
        y = self.out("doomed")
        np.testing.assert_array_equal(y[:9 * N], 0)
        self.assertTrue(np.all(y[9 * N + 1:9 * N + 44] > 0))
        np.testing.assert_array_equal(y[9 * N + 44:], 0)

    def test_three_channels_fail_creation(self):
        con = self.res.console
        i = con.index("tapnote~: illegal channels 3")
        self.assertIn("couldn't create", con[i + 2])
        self.assertIn("tapnote~: illegal channels 2147483647", con)

    def test_mute_silences_and_resumes_where_the_note_stood(self):
        y = self.out("mute")
        expect = np.zeros(8 * N, dtype=np.float32)
        expect[:64] = 1
        expect[192:192 + 220 - 64] = 1
        np.testing.assert_array_equal(y, expect)
        np.testing.assert_array_equal(self.out("mute2"), 0)

    def test_shrinking_table_stops_the_note(self):
        y = self.out("shrink")
        np.testing.assert_array_equal(y[:192], 1)
        np.testing.assert_array_equal(y[192:], 0)

    def test_note_that_cannot_advance_ends(self):
        y = self.out("slow")
        self.assertEqual(self.res.console_after("unstuck"), [])
        np.testing.assert_array_equal(y[1:10 * N], 0)
        np.testing.assert_array_equal(y[10 * N:10 * N + 441], 1)

    def test_note_far_into_a_long_table_keeps_its_pitch(self):
        y = self.out("far").astype(np.float64)
        k = np.arange(4700)
        expect = 4320000 + k * np.float64(np.float32(0.7))     # the ramp reads back its position
        self.assertLessEqual(np.max(np.abs(y[:4700] - expect)), 0.5)
        self.assertAlmostEqual(y[960] - y[0], 672, delta=0.5)  # frames advanced = increment x samples
        np.testing.assert_array_equal(y[4810:], 0)

    def test_fractional_increments_follow_the_formulas(self):
        sr, T = SR, 441
        for name, (skip, incr) in self.frac_notes.items():
            with self.subTest(name):
                inc = float(np.float32(incr))
                S = int(np.float32(skip / 1000) * np.float32(sr))
                E = S + int(np.float32(inc) * np.float32(np.float32(100) / np.float32(1000)) * np.float32(sr))
                t = self.noise.astype(np.float64)
                ref = np.zeros(4410 + 64)
                for n in range(len(ref)):
                    P = S + n * inc
                    I = int(P)
                    if not ((inc > 0 and I < E) or (inc < 0 and I > E)):
                        break
                    if inc > 0:
                        g = (P - S) / T if P < S + T else (E - P) / T if P > E - T else 1.0
                    else:
                        g = (S - P) / T if P > S - T else (P - E) / T if P < E + T else 1.0
                    ref[n] = (t[I] + (t[I + 1] - t[I]) * (P - I)) * g
                y = self.out(name)[:len(ref)]
                np.testing.assert_allclose(y, ref, rtol=0, atol=2e-6)

    def test_hostile_messages_leave_a_working_object(self):
        y = self.out("hostile")
        self.assertTrue(np.all(np.isfinite(y)))
        after = y[30 * N:]
        self.assertTrue(np.all(after[1:441] > 0))
        self.assertEqual(self.res.console_after("after"), [])


if __name__ == "__main__":
    unittest.main()
