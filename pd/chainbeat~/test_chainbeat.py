# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""chainbeat~ inside the real pd: the step grid and its ramp, the chain's
transition frequencies (checked statistically, never as a sequence),
row normalisation, manual stepping, the error texts, small capacities, and
tempo or subdiv values that leave no sensible step length."""

import unittest

import numpy as np

from pdharness import Session

SR = 44100
N = 64
CAPACITY_MSG = "error: maximum event length limited to 256, set to 16 here"
# Rows making the chain a fixed cycle 0 -> 1 -> 2 -> 3 -> 0, so that the
# timing of steps can be checked without chance.
CYCLE = ["event_odds 0 0 1 0 0", "event_odds 1 0 0 1 0", "event_odds 2 0 0 0 1",
         "event_odds 3 1 0 0 0"]


def steps_at(y):
    """Indices where the value changes."""
    return list(np.flatnonzero(np.diff(y)) + 1)


def transitions(y, frm):
    """Values that follow each occurrence of `frm` in a chain stepping every sample."""
    y = np.asarray(y)
    return y[1:][y[:-1] == frm]


def within(count, total, p, sigmas=5):
    sd = np.sqrt(total * p * (1 - p))
    return abs(count - total * p) <= sigmas * sd + 1


class ChainBeat(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        s = Session(sr=SR)

        # Defaults: a step of 44100 samples, the first one a sample short.
        c = s.case(blocks=700)
        cls.default = []
        for _ in range(24):   # both next events show up, but for a chance of 2^-23
            o = c.obj("chainbeat~ 16")
            cls.default.append((c.capture(o, 0), c.capture(o, 1)))

        # The chain stepping on every sample (subdiv 44100: a step of one sample).
        c = s.case(blocks=320)
        free = c.obj("chainbeat~ 16")
        c.send(free, "subdiv 44100")
        cls.free = c.capture(free)
        # Row 2 weighted 1 1 1 1 becomes uniform; row 1 all zero leads to event 0.
        norm = c.obj("chainbeat~ 16")
        c.send(norm, "subdiv 44100")
        c.send(norm, "event_odds 2 1 1 1 1")
        c.send(norm, "event_odds 1 0 0 0 0")
        cls.norm = c.capture(norm)
        # Capacity 2 is below the four default events: tables still hold them.
        small = c.obj("chainbeat~ 2")
        c.send(small, "subdiv 44100")
        c.send(small, "set_length 2", block=160)
        cls.small = c.capture(small)
        # Eight events, weights set for events 4 to 7 only from event 0: the
        # rows and values nobody set are zero.
        wide = c.obj("chainbeat~ 8")
        c.send(wide, "subdiv 44100")
        c.send(wide, "set_length 8")
        c.send(wide, "event_odds 0 0 0 0 0 1 1 1 1")
        cls.wide = c.capture(wide)

        # Timing with the fixed cycle.
        c = s.case(blocks=200)
        def cycle(text="chainbeat~ 16"):
            o = c.obj(text)
            for m in CYCLE:
                c.send(o, m)
            return o
        grid = cycle()
        c.send(grid, "tempo 120")
        c.send(grid, "subdiv 4")                 # 5512.5 samples, truncated
        cls.grid = (c.capture(grid, 0), c.capture(grid, 1))
        faster = cycle()
        c.send(faster, "tempo 6000", block=100)  # 441 < the running count 6400
        cls.faster = (c.capture(faster, 0), c.capture(faster, 1))
        pending = cycle()
        c.send(pending, "bang", block=1)
        c.send(pending, "manual_override 1", block=3)
        cls.pending = (c.capture(pending, 0), c.capture(pending, 1))
        manual = cycle()
        c.send(manual, "manual_override 1")
        c.send(manual, "bang", block=2)
        c.send(manual, "bang", block=2)
        c.send(manual, "values 10 20 30 40", block=4)
        c.send(manual, "bang", block=6)
        c.send(manual, "manual_override 65536", block=8)   # still manual
        c.send(manual, "bang", block=9)
        c.send(manual, "manual_override 0.7", block=11)     # timed again
        cls.manual = (c.capture(manual, 0), c.capture(manual, 1))
        stopped = []
        for msg in ["tempo 0", "subdiv 0", "tempo -0", "tempo INF", "tempo NAN", "subdiv NAN",
                    "subdiv -INF", "tempo -60", "subdiv 1e30"]:
            o = cycle()
            c.send(o, "subdiv 100")
            c.send(o, msg, block=10)
            stopped.append((msg, c.capture(o, 0), c.capture(o, 1)))
        cls.stopped = stopped

        # A sample rate seen at DSP start: at 88200 Hz subdiv 100 is 882 samples.
        c = s.case(blocks=20, block=128, upsample=2)
        up = c.obj("chainbeat~ 16")
        for m in CYCLE + ["subdiv 100"]:
            c.send(up, m)
        cls.up = c.capture(up)

        # Error texts, one message per block.
        c = s.case(blocks=20)
        e = c.obj("chainbeat~ 16")
        big = c.obj("chainbeat~ 256")
        cls.errors = [
            (e, "set_length 17", ["error: 17 is an illegal length"]),
            (e, "set_length 0.5", ["error: 0 is an illegal length"]),
            (e, "values 1 2 3", ["error: there must be 4 values in this list"]),
            (e, "event_odds 1 2 3", ["error: there must be 5 values in this list"]),
            (e, "event_odds 4 1 1 1 1", ["error: attempt to set event outside range of 0 to 3"]),
            (e, "event_odds -1 1 1 1 1", ["error: attempt to set event outside range of 0 to 3"]),
            (e, "event_odds 2 0 0 0 0", ["error: zero sum for odds - this is a very bad thing"]),
            (e, "event_odds 2 1 2 3 -6", ["error: zero sum for odds - this is a very bad thing"]),
            (e, "event_odds 2 0.5 0.25 0.25 0", []),
            (e, "set_length 16", []),
            (e, "values 1 2 3 4", ["error: there must be 16 values in this list"]),
            (big, "set_length 256", []),
            (big, "set_length 257", ["error: 257 is an illegal length"]),
        ]
        for blk, (box, msg, _) in enumerate(cls.errors, start=1):
            c.mark(f"err{blk}", blk)
            c.send(box, msg, block=blk)
        c.mark("err_end", len(cls.errors) + 1)
        for arg in ["", "1", "257", "2"]:
            c.obj(f"chainbeat~ {arg}")

        # Hostile messages: pd keeps running and the outlets stay finite.
        c = s.case(blocks=40)
        h = c.obj("chainbeat~ 16")
        c.send(h, "subdiv 441")
        for i, text in enumerate(["set_length NAN", "set_length INF", "set_length -INF",
                                  "values NAN NAN NAN", "event_odds NAN 1 1 1 1",
                                  "event_odds INF 1 1 1 1", "manual_override NAN",
                                  "manual_override INF", "tempo", "subdiv foo", "dsp", "list 1 2",
                                  "values foo 1 2 3", "event_odds 1 foo 1 1 1"]):
            c.send(h, text, block=22 + i)
        c.send(h, "manual_override 0", block=36)
        cls.hostile = (c.capture(h, 0), c.capture(h, 1))

        cls.res = s.run()

    def sig(self, cap):
        return self.res[cap]

    def test_defaults_hold_300_for_44099_samples_then_400_or_500(self):
        ramp = np.arange(1, 44100, dtype=np.float32) / np.float32(44100)
        seen = set()
        for out, sync in self.default:
            y, r = self.sig(out), self.sig(sync)
            np.testing.assert_array_equal(y[:44099], 300)
            self.assertIn(y[44099], (400, 500))
            np.testing.assert_array_equal(y[44099:], y[44099])
            np.testing.assert_array_equal(r[:44099], ramp)
            self.assertEqual(r[44099], 0)
            self.assertEqual(r[44100], np.float32(1) / np.float32(44100))
            seen.add(float(y[44099]))
        self.assertEqual(seen, {400, 500})

    def test_default_chain_frequencies(self):
        y = self.sig(self.free)
        for frm, odds in [(300, {400: 0.5, 500: 0.5}), (400, {300: 0.25, 400: 0.5, 600: 0.25}),
                          (500, {300: 1.0}), (600, {300: 0.33, 400: 0.33, 500: 0.34})]:
            nxt = transitions(y, frm)
            with self.subTest(frm=frm):
                self.assertGreater(len(nxt), 500)
                self.assertEqual(set(np.unique(nxt)) - set(odds), set())
                for to, p in odds.items():
                    self.assertTrue(within(np.sum(nxt == to), len(nxt), p),
                                    (to, np.sum(nxt == to), len(nxt), p))

    def test_row_normalisation_and_zero_row(self):
        y = self.sig(self.norm)
        from500 = transitions(y, 500)
        for to in (300, 400, 500, 600):
            self.assertTrue(within(np.sum(from500 == to), len(from500), 0.25), to)
        np.testing.assert_array_equal(transitions(y, 400), 300)

    def test_small_capacity_keeps_default_events_then_length_two(self):
        y = self.sig(self.small)
        self.assertTrue(set(np.unique(y[:160 * N])) <= {300, 400, 500, 600})
        self.assertEqual(set(np.unique(y[160 * N + 1:])), {300, 400})

    def test_unset_values_are_zero(self):
        y = self.sig(self.wide)
        nxt = transitions(y, 300)
        self.assertEqual(set(np.unique(nxt)), {0})
        # From an unset (all-zero) row the chain goes back to event 0.
        np.testing.assert_array_equal(transitions(y, 0), 300)

    def test_tempo_and_subdiv_set_the_step_length(self):
        y, r = (self.sig(c) for c in self.grid)
        self.assertEqual(steps_at(y)[:2], [5511, 5511 + 5512])
        np.testing.assert_array_equal(y[5511:5511 + 5512], 400)
        self.assertEqual(r[5510], np.float32(5511) / np.float32(5512))

    def test_raised_tempo_shortens_the_running_step(self):
        y, r = (self.sig(c) for c in self.faster)
        self.assertEqual(steps_at(y)[:3], [6400, 6841, 7282])
        self.assertEqual(r[6400], 0)
        self.assertEqual(r[6401], np.float32(1) / np.float32(441))

    def test_bang_pending_from_timed_mode_steps_on_the_switch(self):
        y, r = (self.sig(c) for c in self.pending)
        self.assertEqual(steps_at(y), [3 * N])
        self.assertEqual(y[3 * N], 400)
        np.testing.assert_array_equal(r[3 * N:], 0)
        np.testing.assert_array_equal(r[:3 * N], np.arange(1, 3 * N + 1, dtype=np.float32)
                                      / np.float32(44100))

    def test_manual_steps_once_per_block_with_bangs(self):
        y, r = (self.sig(c) for c in self.manual)
        expect = np.full(200 * N, 300, dtype=np.float32)
        expect[2 * N:] = 400           # two bangs in block 2: one step
        expect[6 * N:] = 30            # new values take effect at the next step
        expect[9 * N:] = 40
        np.testing.assert_array_equal(y, expect)
        # Timed again from block 11, the count resuming from 0 where it stood.
        np.testing.assert_array_equal(r[:11 * N], 0)
        self.assertEqual(r[11 * N], np.float32(1) / np.float32(44100))

    def test_tempo_or_subdiv_without_a_length(self):
        # Before block 10 every chain steps each 441 samples; after it an
        # infinite length holds the event, a zero or negative one steps every sample.
        holds = {"tempo 0", "subdiv 0", "subdiv NAN"}
        for msg, out, sync in self.stopped:
            y, r = self.sig(out), self.sig(sync)
            with self.subTest(msg):
                self.assertTrue(np.all(np.isfinite(y)) and np.all(np.isfinite(r)))
                self.assertEqual(steps_at(y)[0], 440)
                after = y[10 * N + 1:]
                if msg in holds:
                    self.assertEqual(len(np.unique(after)), 1)
                else:
                    self.assertEqual(len(steps_at(after)), len(after) - 1)

    def test_rate_seen_at_dsp_restarts_the_count(self):
        y = self.sig(self.up)
        self.assertEqual(steps_at(y)[:2], [881, 881 + 882])

    def test_error_texts(self):
        for blk, (_, msg, lines) in enumerate(self.errors, start=1):
            with self.subTest(msg):
                self.assertEqual(self.res.console_after(f"err{blk}"), lines)

    def test_capacity_message_at_creation(self):
        # chainbeat~ with no argument, 1 and 257: three messages, and all create.
        self.assertEqual(self.res.console.count(CAPACITY_MSG), 3)
        self.assertFalse(any("couldn't create" in l for l in self.res.console))

    def test_hostile_messages_leave_a_working_object(self):
        y, r = (self.sig(c) for c in self.hostile)
        self.assertTrue(np.all(np.isfinite(y)) and np.all(np.isfinite(r)))
        self.assertGreater(len(steps_at(y[37 * N:])), 0)


if __name__ == "__main__":
    unittest.main()
